// qmr-drive-sim: a simulated QMR drive on a pseudo-terminal or behind a network gateway on
// the loopback interface, for trying the tool without hardware.
#include "DriveSim.h"
#include "model/base/AddressList.h"
#include "model/base/HelpText.h"
#include "model/line/SeriesLine.h"
#include "model/series/SeriesCatalog.h"
#include "model/series/SeriesLoader.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <pthread.h>

namespace {

// Exits with 2 for any mistake in the command line; failing to open the port exits with 1 instead.
[[noreturn]] void usage_error(const QString& text) {
    std::fprintf(stderr, "qmr-drive-sim: %s\n", qPrintable(text));
    std::exit(2);
}

// Every option read this way has a default, so a value is always present; text such as "9k6" stops
// the program with the option's name and the text given.
int number(const QCommandLineParser& parser, const QString& name) {
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok)
        usage_error(QStringLiteral("--%1: ожидается целое число, получено «%2»")
                        .arg(name, parser.value(name)));
    return value;
}

// The fixed description, then the option list built from the parser, then examples of use.
QString help_text(const QCommandLineParser& parser) {
    return QStringLiteral(
               "Использование: qmr-drive-sim [ПАРАМЕТР]...\n"
               "\n"
               "Имитатор ПЧ QMR: ведомое устройство Modbus RTU на псевдотерминале, чтобы\n"
               "попробовать qmr и qmr-cli без ПЧ. Отвечает как ПЧ: все регистры параметров с\n"
               "заводскими значениями, проверка пределов при записи, регистр состояния и\n"
               "текущие значения от простой модели двигателя, команды вращения, сброс до\n"
               "заводских настроек и смена скорости, формата и адреса после записи параметров\n"
               "связи — всё по файлу серии (--series).\n"
               "Печатает путь порта и работает до Ctrl+C (SIGINT) или SIGTERM; ссылку удаляет.\n"
               "\n") +
           options_help(parser) +
           QStringLiteral("\n"
                          "Примеры:\n"
                          "  $ qmr-drive-sim --link /tmp/qmr-drive\n"
                          "  $ QMR_EXTRA_PORTS=/tmp/qmr-drive qmr\n"
                          "  $ qmr-drive-sim --link /tmp/qmr-drive --baud 9600 --address 1,7\n"
                          "  $ qmr-cli read --port /tmp/qmr-drive --baud 9600 --address 7\n");
}

} // namespace

int main(int argc, char* argv[]) {
    // SIGINT and SIGTERM are taken by sigwait below; blocked before any thread starts, so that
    // every thread inherits the mask and none is interrupted by them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Created after the signal mask, so any thread Qt starts inherits it too.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qmr-drive-sim"));
    // Qt's own Russian texts for the command-line parser's errors.
    QTranslator qt_texts;
    // If the translation cannot be loaded, no translator is installed and the parser's errors keep
    // Qt's untranslated texts.
    if (qt_texts.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qt_texts);

    QCommandLineParser parser;
    // Defaults are given as text and pass through the same checks below as values the user types.
    parser.addOptions({
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Показать эту справку.")},
        {{QStringLiteral("v"), QStringLiteral("version")},
         QStringLiteral("Показать версию программы.")},
        {QStringLiteral("link"), QStringLiteral("Создать ссылку ПУТЬ на порт имитатора."),
         QStringLiteral("ПУТЬ")},
        {QStringLiteral("baud"),
         QStringLiteral("Скорость, бит/с: одна из тех, что задаёт параметр скорости серии "
                        "(для QMR 300…57600; по умолчанию 57600)."),
         QStringLiteral("N"), QStringLiteral("57600")},
        {QStringLiteral("parity"), QStringLiteral("Чётность N, E или O (по умолчанию N)."),
         QStringLiteral("N|E|O"), QStringLiteral("N")},
        {QStringLiteral("stop-bits"), QStringLiteral("Стоп-биты 1 или 2 (по умолчанию 1)."),
         QStringLiteral("1|2"), QStringLiteral("1")},
        {QStringLiteral("address"),
         QStringLiteral("Адрес ПЧ 1..247 (по умолчанию 1); список вида 1,7 или 1-3 "
                        "ставит на линию несколько ПЧ."),
         QStringLiteral("N"), QStringLiteral("1")},
        {QStringLiteral("reply-delay"), QStringLiteral("Задержка каждого ответа, мс."),
         QStringLiteral("МС"), QStringLiteral("0")},
        {QStringLiteral("wire-time"),
         QStringLiteral("Задерживать ответы на время передачи по настоящей линии.")},
        {QStringLiteral("single-reads"),
         QStringLiteral("Отказывать в чтении больше одного регистра за запрос.")},
        {QStringLiteral("same-fingerprint"),
         QStringLiteral("Все ПЧ линии сообщают одинаковые счётчики (время включения, "
                        "энергию), как ПЧ одной партии: по ним их не отличить.")},
        {QStringLiteral("verbose"), QStringLiteral("Печатать каждый запрос.")},
        {QStringLiteral("tcp"),
         QStringLiteral("Слушать Modbus TCP на HOST:PORT вместо псевдотерминала; только адреса "
                        "127.x.x.x. Скорость и формат — последовательная сторона шлюза."),
         QStringLiteral("HOST:PORT")},
        {QStringLiteral("series"),
         QStringLiteral("Серия ПЧ: qmr или htw, своя из папки series или путь к файлу серии "
                        "(*.json) (по умолчанию qmr)."),
         QStringLiteral("СЕРИЯ"), QStringLiteral("qmr")},
        {QStringLiteral("rtu-over-tcp"),
         QStringLiteral("С --tcp: кадры RTU с CRC в потоке TCP (сервер последовательных "
                        "портов в прозрачном режиме) вместо Modbus TCP.")},
    });
    // Fails on an unknown option or an option missing its value.
    if (!parser.parse(app.arguments()))
        usage_error(parser.errorText());
    // Help and version answer before any other check, so they work even alongside otherwise
    // invalid options.
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(help_text(parser)), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("qmr-drive-sim %s\n", QMR_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        usage_error(
            QStringLiteral("лишние аргументы: %1").arg(parser.positionalArguments().join(u' ')));

    DriveSim::Options options;
    options.link = parser.value(QStringLiteral("link"));
    const QString series_name = parser.value(QStringLiteral("series"));
    // A name ending in .json, in any letter case, is loaded as a file, and the loader's errors are
    // printed one per line. Any other name is looked up in the scanned catalog.
    if (series_name.endsWith(QLatin1String(".json"), Qt::CaseInsensitive)) {
        // A file of the engineer's own, wherever it lies; kept for the run like the catalog's.
        const SeriesLoader::Result loaded = SeriesLoader::load_file(series_name);
        if (!loaded.series)
            usage_error(QStringLiteral("--series: ") + loaded.errors.join(u'\n'));
        options.series = loaded.series;
    } else {
        options.series = SeriesCatalog::find(SeriesCatalog::scan(), series_name);
    }
    // Only a catalog miss can reach here, since a failed file load has already exited.
    if (!options.series)
        usage_error(QStringLiteral("--series: нет серии «%1»").arg(series_name));
    // The drive talks only at the speeds and formats its series' parameters can select.
    const SeriesComm& comm = options.series->comm;
    options.line.baud = number(parser, QStringLiteral("baud"));
    // A speed the series' speed parameter has no value for is refused, so the drive never starts
    // on a line its own parameters could not select.
    if (!comm.speed_value(options.line.baud))
        usage_error(
            QStringLiteral("--baud: ПЧ не поддерживает скорость %1").arg(options.line.baud));
    // Upper-cased so that "e" and "o" are accepted too; only the first letter is stored in the
    // line.
    const QString parity = parser.value(QStringLiteral("parity")).toUpper();
    if (parity != u"N" && parity != u"E" && parity != u"O")
        usage_error(QStringLiteral("--parity: ожидается N, E или O"));
    options.line.parity = parity.at(0).toLatin1();
    options.line.stop_bits = number(parser, QStringLiteral("stop-bits"));
    if (options.line.stop_bits != 1 && options.line.stop_bits != 2)
        usage_error(QStringLiteral("--stop-bits: ожидается 1 или 2"));
    // Parity and stop bits are checked together, as one format the series' format parameter must
    // be able to select.
    const SeriesComm::Format format{parity == u"E"   ? LineParity::Even
                                    : parity == u"O" ? LineParity::Odd
                                                     : LineParity::None,
                                    options.line.stop_bits};
    if (!comm.format_value(format))
        usage_error(QStringLiteral("--parity, --stop-bits: ПЧ не поддерживает формат %1 %2")
                        .arg(parity)
                        .arg(options.line.stop_bits));
    // The first address in the parsed list becomes the main drive's and the rest go to
    // more_addresses; for "1,7" the list holds two addresses.
    const auto addresses = parse_address_list(parser.value(QStringLiteral("address")));
    if (!addresses)
        usage_error(QStringLiteral("--address: ожидается 1..247 или список вида 1,7"));
    options.address = addresses->front();
    options.more_addresses.assign(addresses->begin() + 1, addresses->end());
    options.reply_delay_ms = number(parser, QStringLiteral("reply-delay"));
    if (options.reply_delay_ms < 0)
        usage_error(QStringLiteral("--reply-delay: ожидается 0 или больше"));
    options.wire_time = parser.isSet(QStringLiteral("wire-time"));
    options.verbose = parser.isSet(QStringLiteral("verbose"));
    options.single_reads_only = parser.isSet(QStringLiteral("single-reads"));
    options.same_fingerprints = parser.isSet(QStringLiteral("same-fingerprint"));

    // The port follows the last colon, and colon > 0 requires a non-empty host. ":5020" therefore
    // finds no port and is refused, as is port 0, although the transport could pick a free port
    // itself.
    if (parser.isSet(QStringLiteral("tcp"))) {
        const QString endpoint = parser.value(QStringLiteral("tcp"));
        const qsizetype colon = endpoint.lastIndexOf(u':');
        bool ok = false;
        const int port = colon > 0 ? endpoint.mid(colon + 1).toInt(&ok) : 0;
        if (!ok || port < 1 || port > 65535)
            usage_error(QStringLiteral("--tcp: ожидается HOST:PORT, например 127.0.0.1:5020"));
        options.tcp_host = endpoint.left(colon);
        // The simulated gateway is for this computer only.
        if (options.tcp_host != u"localhost" && !options.tcp_host.startsWith(u"127."))
            usage_error(QStringLiteral("--tcp: имитатор слушает только адреса 127.x.x.x"));
        options.tcp_port = port;
        options.transport = parser.isSet(QStringLiteral("rtu-over-tcp"))
                                ? DriveSim::Transport::RtuOverTcp
                                : DriveSim::Transport::ModbusTcp;
        // A link names a pseudo-terminal, which the TCP transport does not have.
        if (!options.link.isEmpty())
            usage_error(QStringLiteral("--link не сочетается с --tcp"));
    } else if (parser.isSet(QStringLiteral("rtu-over-tcp"))) {
        usage_error(QStringLiteral("--rtu-over-tcp действует только вместе с --tcp"));
    }

    // Constructing the simulator opens nothing; start() does, and an exception from it ends the
    // program with status 1.
    DriveSim sim(options);
    try {
        sim.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qmr-drive-sim: не удалось открыть порт: %s\n", e.what());
        return 1;
    }

    // The pseudo-terminal path for the default transport, otherwise the transport's port text.
    QString where = sim.pty_path();
    if (options.transport != DriveSim::Transport::Pty)
        where = sim.port();
    if (!options.link.isEmpty())
        where += QStringLiteral(" (ссылка %1)").arg(options.link);
    std::printf("%s\n", qPrintable(QStringLiteral("Имитатор ПЧ QMR слушает порт %1").arg(where)));
    QStringList units;
    // Lists the address of every simulated drive, in the simulator's own order.
    for (int i = 0; i < sim.drive_count(); ++i)
        units << QString::number(sim.unit_address(i));
    // Over TCP the line shown is the gateway's serial side, which stays fixed while the drives may
    // change theirs.
    const QString line_text = options.transport == DriveSim::Transport::Pty
                                  ? QStringLiteral("Линия %1")
                                  : QStringLiteral("Последовательная сторона шлюза %1");
    // The word before the list is singular for one drive and plural for several.
    std::printf("%s\n", qPrintable(QStringLiteral("%1, %2 %3. Остановка: Ctrl+C.")
                                       .arg(line_text.arg(to_text(sim.line())),
                                            units.size() == 1 ? QStringLiteral("адрес")
                                                              : QStringLiteral("адреса"),
                                            units.join(QStringLiteral(", ")))));
    // Flushed because stdout is fully buffered when it is not a terminal, and the process is about
    // to block in sigwait.
    std::fflush(stdout);

    int signal = 0;
    // Returns on SIGINT or SIGTERM; this works only because every thread has those signals
    // blocked.
    sigwait(&stop_signals, &signal);
    sim.stop();
    std::printf("Имитатор остановлен.\n");
    return 0;
}
