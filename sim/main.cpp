// qmr-drive-sim: a simulated QMR drive on a pseudo-terminal, for trying the tool without
// hardware.
#include "DriveSim.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <pthread.h>

namespace {

[[noreturn]] void usage_error(const QString& text) {
    std::fprintf(stderr, "qmr-drive-sim: %s\n", qPrintable(text));
    std::exit(2);
}

int number(const QCommandLineParser& parser, const QString& name) {
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok)
        usage_error(QStringLiteral("--%1: ожидается целое число, получено «%2»")
                        .arg(name, parser.value(name)));
    return value;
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

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qmr-drive-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Имитатор ПЧ QMR: ведомое устройство Modbus RTU на псевдотерминале."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("link"), QStringLiteral("Создать ссылку PATH на порт имитатора."),
         QStringLiteral("PATH")},
        {QStringLiteral("baud"), QStringLiteral("Скорость, бит/с (по умолчанию 57600)."),
         QStringLiteral("N"), QStringLiteral("57600")},
        {QStringLiteral("parity"), QStringLiteral("Чётность N, E или O (по умолчанию N)."),
         QStringLiteral("N|E|O"), QStringLiteral("N")},
        {QStringLiteral("stop-bits"), QStringLiteral("Стоп-биты 1 или 2 (по умолчанию 1)."),
         QStringLiteral("1|2"), QStringLiteral("1")},
        {QStringLiteral("address"), QStringLiteral("Адрес ПЧ 1..247 (по умолчанию 1)."),
         QStringLiteral("N"), QStringLiteral("1")},
        {QStringLiteral("reply-delay"), QStringLiteral("Задержка каждого ответа, мс."),
         QStringLiteral("MS"), QStringLiteral("0")},
        {QStringLiteral("wire-time"),
         QStringLiteral("Задерживать ответы на время передачи по настоящей линии.")},
        {QStringLiteral("single-reads"),
         QStringLiteral("Отказывать в чтении больше одного регистра за запрос.")},
        {QStringLiteral("verbose"), QStringLiteral("Печатать каждый запрос.")},
    });
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        usage_error(
            QStringLiteral("лишние аргументы: %1").arg(parser.positionalArguments().join(u' ')));

    DriveSim::Options options;
    options.link = parser.value(QStringLiteral("link"));
    options.line.baud = number(parser, QStringLiteral("baud"));
    static constexpr int rates[] = {300,   600,   1200,  2400,   4800,   9600,
                                    19200, 38400, 57600, 115200, 230400, 460800};
    if (std::find(std::begin(rates), std::end(rates), options.line.baud) == std::end(rates))
        usage_error(QStringLiteral("--baud: неподдерживаемая скорость %1").arg(options.line.baud));
    const QString parity = parser.value(QStringLiteral("parity")).toUpper();
    if (parity != u"N" && parity != u"E" && parity != u"O")
        usage_error(QStringLiteral("--parity: ожидается N, E или O"));
    options.line.parity = parity.at(0).toLatin1();
    options.line.stop_bits = number(parser, QStringLiteral("stop-bits"));
    if (options.line.stop_bits != 1 && options.line.stop_bits != 2)
        usage_error(QStringLiteral("--stop-bits: ожидается 1 или 2"));
    options.address = number(parser, QStringLiteral("address"));
    if (options.address < 1 || options.address > 247)
        usage_error(QStringLiteral("--address: ожидается 1..247"));
    options.reply_delay_ms = number(parser, QStringLiteral("reply-delay"));
    if (options.reply_delay_ms < 0)
        usage_error(QStringLiteral("--reply-delay: ожидается 0 или больше"));
    options.wire_time = parser.isSet(QStringLiteral("wire-time"));
    options.verbose = parser.isSet(QStringLiteral("verbose"));
    options.single_reads_only = parser.isSet(QStringLiteral("single-reads"));

    DriveSim sim(options);
    try {
        sim.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qmr-drive-sim: не удалось открыть порт: %s\n", e.what());
        return 1;
    }

    QString where = sim.pty_path();
    if (!options.link.isEmpty())
        where += QStringLiteral(" (ссылка %1)").arg(options.link);
    std::printf("%s\n", qPrintable(QStringLiteral("Имитатор ПЧ QMR слушает порт %1").arg(where)));
    std::printf("%s\n", qPrintable(QStringLiteral("Линия %1, адрес %2. Остановка: Ctrl+C.")
                                       .arg(to_text(sim.line()))
                                       .arg(sim.unit_address())));
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop_signals, &signal);
    sim.stop();
    std::printf("Имитатор остановлен.\n");
    return 0;
}
