/*
 * Turns the command line into the serial line and the drive addresses that the CLI commands use,
 * the same way the window's connection panel does. add_options must be called on the parser before
 * parsing. from() then reads the values back in a fixed order and stops at the first bad one, with
 * its message in *error. settings() turns the result into one LineSettings per drive. The drive
 * series is looked up in the catalog during from(), and its own time-out and frame gap fill in
 * whatever --timeout and --frame-gap left unset.
 */
#include "LineOptions.h"

#include "modbus/PortAddress.h"
#include "model/base/AddressList.h"
#include "model/line/SeriesLine.h"
#include "model/series/SeriesCatalog.h"

#include <QDir>

#include <algorithm>

namespace {

// Splits QMR_EXTRA_PORTS on the platform's list separator (":" on Unix, ";" on Windows) and
// returns the first non-empty entry, so "::/dev/ttyUSB1" yields "/dev/ttyUSB1". An unset or
// all-empty variable gives an empty string, which from() reports as a missing port.
QString first_extra_port() {
    for (const QString& path : qEnvironmentVariable("QMR_EXTRA_PORTS").split(QDir::listSeparator()))
        if (!path.isEmpty())
            return path;
    return {};
}

} // namespace

void LineOptions::add_options(QCommandLineParser& parser) {
    // Only --timeout has no default value, so from() can use isSet to tell whether the engineer
    // gave one; every other option always yields a value, its default when absent.
    parser.addOptions({
        {QStringLiteral("port"),
         QStringLiteral("Последовательный порт, например /dev/ttyUSB0 (по умолчанию первый из "
                        "QMR_EXTRA_PORTS), или сетевой шлюз: tcp://HOST[:502] (Modbus TCP) "
                        "либо rtu+tcp://HOST:PORT (RTU через TCP)."),
         QStringLiteral("ПОРТ")},
        {QStringLiteral("baud"),
         QStringLiteral("Скорость, бит/с: 300…115200 или любая, которую задаёт серия "
                        "(по умолчанию 57600)."),
         QStringLiteral("N"),
         QStringLiteral("57600")},
        {QStringLiteral("parity"), QStringLiteral("Чётность: N, E или O (по умолчанию N)."),
         QStringLiteral("N|E|O"), QStringLiteral("N")},
        {QStringLiteral("stop-bits"), QStringLiteral("Стоп-биты: 1 или 2 (по умолчанию 1)."),
         QStringLiteral("1|2"), QStringLiteral("1")},
        {QStringLiteral("address"),
         QStringLiteral("Адрес ПЧ 1..247 или список адресов, например 1-5,9 (по умолчанию 1)."),
         QStringLiteral("АДРЕСА"), QStringLiteral("1")},
        {QStringLiteral("timeout"),
         QStringLiteral("Тайм-аут ответа ПЧ, мс (по умолчанию 1500, через шлюз 2500)."),
         QStringLiteral("MS")},
        {QStringLiteral("frame-gap"),
         QStringLiteral("Дополнительная пауза перед каждым запросом, мс, для медленных "
                        "преобразователей (по умолчанию 0)."),
         QStringLiteral("MS"), QStringLiteral("0")},
        {QStringLiteral("series"),
         QStringLiteral("Серия ПЧ: QMR, HTW или своя из папки series (по умолчанию QMR); "
                        "список: qmr-cli series list."),
         QStringLiteral("СЕРИЯ"), QStringLiteral("QMR")},
    });
}

std::shared_ptr<const DriveSeries> LineOptions::series_from(const QCommandLineParser& parser,
                                                            QString* error) {
    const QString name = parser.value(QStringLiteral("series"));
    // SeriesCatalog::scan() runs on every call, so the catalog reflects the series folder at the
    // moment of the call.
    const QList<SeriesCatalog::Entry> found = SeriesCatalog::scan();
    if (auto series = SeriesCatalog::find(found, name))
        return series;
    // On a miss, the message lists only the entries whose series loaded. *error is written
    // unconditionally here, so it must point somewhere.
    QStringList names;
    for (const SeriesCatalog::Entry& e : found)
        if (e.series)
            names << e.name;
    *error = QStringLiteral("--series: нет серии «%1»; есть: %2").arg(name, names.join(u", "));
    return nullptr;
}

std::optional<LineOptions> LineOptions::from(const QCommandLineParser& parser, QString* error) {
    LineOptions line;
    const auto fail = [error](const QString& text) {
        *error = text;
        return std::nullopt;
    };
    line.port = parser.isSet(QStringLiteral("port")) ? parser.value(QStringLiteral("port"))
                                                     : first_extra_port();
    if (line.port.isEmpty())
        return fail(QStringLiteral("не указан порт: --port ПОРТ"));

    bool ok = false;
    // With ok false (a non-number such as "fast"), the speed check below fails exactly as it does
    // for an unlisted speed.
    line.baud = parser.value(QStringLiteral("baud")).toInt(&ok);
    // The speeds the connection panel offers for the series: the usual ones and the series' own.
    QString series_error;
    // The series is looked up before its result is checked, because the allowed speeds depend on
    // it. When the lookup fails, the default SeriesComm speeds are used, and the lookup error
    // waits in series_error until after the port check. A bad --baud, --parity or --address is
    // therefore reported first.
    const auto series = series_from(parser, &series_error);
    const QList<int> speeds = panel_speeds(series ? series->comm : SeriesComm{});
    if (!ok || !speeds.contains(line.baud))
        return fail(QStringLiteral("--baud: недопустимая скорость «%1»")
                        .arg(parser.value(QStringLiteral("baud"))));

    // toUpper also lets "e" and "o" through; the stop bits below accept only the exact strings "1"
    // and "2".
    const QString parity = parser.value(QStringLiteral("parity")).toUpper();
    if (parity == u"N")
        line.parity = SerialParity::None;
    else if (parity == u"E")
        line.parity = SerialParity::Even;
    else if (parity == u"O")
        line.parity = SerialParity::Odd;
    else
        return fail(QStringLiteral("--parity: ожидается N, E или O"));

    const QString stop = parser.value(QStringLiteral("stop-bits"));
    if (stop == u"1")
        line.stop_bits = SerialStopBits::One;
    else if (stop == u"2")
        line.stop_bits = SerialStopBits::Two;
    else
        return fail(QStringLiteral("--stop-bits: ожидается 1 или 2"));

    const auto addresses = parse_address_list(parser.value(QStringLiteral("address")));
    if (!addresses)
        return fail(QStringLiteral("--address: ожидается адрес 1..247 или список вида 1-5,9"));
    line.addresses = *addresses;

    // --timeout is validated only when given. Otherwise timeout_ms stays 0, which settings() reads
    // as "use the default".
    if (parser.isSet(QStringLiteral("timeout"))) {
        line.timeout_ms = parser.value(QStringLiteral("timeout")).toInt(&ok);
        if (!ok || line.timeout_ms < 1 || line.timeout_ms > 60000)
            return fail(QStringLiteral("--timeout: ожидается 1..60000 мс"));
    }
    // --frame-gap always has a value (default "0"), so it is always range-checked against 0..10000
    // ms.
    line.frame_gap_ms = parser.value(QStringLiteral("frame-gap")).toInt(&ok);
    if (!ok || line.frame_gap_ms < 0 || line.frame_gap_ms > 10000)
        return fail(QStringLiteral("--frame-gap: ожидается 0..10000 мс"));

    QString port_problem;
    // A port string that parse_port rejects is reported only after every option check above has
    // passed, with parse_port's own problem text after "--port: ".
    if (!parse_port(line.port, &port_problem))
        return fail(QStringLiteral("--port: ") + port_problem);
    line.series = series;
    if (!line.series)
        return fail(series_error);
    // The series' own reply time-out and frame gap, where its file gives them and the
    // engineer did not.
    const SeriesComm& comm = line.series->comm;
    // settings() is called while timeout_ms is still 0, so with_series_timing starts from the
    // window's default of 1500 ms, plus the network allowance for a gateway. Its
    // response_timeout_ms then becomes the explicit time-out, taken from the settings of the first
    // address.
    if (!parser.isSet(QStringLiteral("timeout")) && comm.reply_timeout_ms)
        line.timeout_ms = with_series_timing(line.settings(line.addresses.front()), comm)
                              .response_timeout_ms;
    // The series' frame gap replaces the 0 default only when it holds a value and --frame-gap was
    // not given.
    if (!parser.isSet(QStringLiteral("frame-gap")) && comm.frame_gap_ms)
        line.frame_gap_ms = *comm.frame_gap_ms;
    return line;
}

LineSettings LineOptions::settings(int address) const {
    LineSettings line;
    line.port = port;
    line.baud = baud;
    line.parity = parity;
    line.stop_bits = stop_bits;
    line.unit = address;
    line.response_timeout_ms = 1500; // as long as a connect from the window waits
    // An explicit timeout_ms replaces the sum entirely. A gateway port with timeout_ms 800 waits
    // 800 ms, not 800 plus the allowance; with timeout_ms 0 it waits 1500 plus
    // network_timeout_allowance_ms.
    if (is_network_port(port))
        line.response_timeout_ms += network_timeout_allowance_ms;
    if (timeout_ms > 0)
        line.response_timeout_ms = timeout_ms;
    line.frame_gap_ms = frame_gap_ms;
    return line;
}

QString LineOptions::describe() const {
    // For a gateway, the URL alone is returned and baud, parity and stop bits are left out. A
    // serial port gives, for example, "/dev/ttyUSB0, 9600 E 2".
    if (is_network_port(port))
        return port;
    return QStringLiteral("%1, %2 %3 %4")
        .arg(port)
        .arg(baud)
        .arg(QChar::fromLatin1(parity_letter(parity)))
        .arg(stop_bits == SerialStopBits::Two ? 2 : 1);
}
