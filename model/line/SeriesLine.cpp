/*
 * Translates between a series' communication block and LineSettings: parity and stop-bit enums
 * both ways, a communication parameter's value into the line it selects, the factory line, the
 * series' time-outs and the speeds to offer. apply_comm_value and factory_line_settings move only
 * speed, format and address; the time-outs are with_series_timing's.
 */
#include "SeriesLine.h"

#include "modbus/PortAddress.h"
#include "model/series/SeriesCatalog.h"

#include <algorithm>

const DriveSeries& series_or_qmr(const OrderedMap<ParamRecord>& records) {
    const DriveSeries* series = series_of(records);
    return series ? *series : qmr_series();
}

SerialParity serial_parity(LineParity parity) {
    switch (parity) {
    case LineParity::Even:
        return SerialParity::Even;
    case LineParity::Odd:
        return SerialParity::Odd;
    case LineParity::None:
        // None leaves the switch for the final return, which also covers a value outside the three
        // enumerators.
        break;
    }
    return SerialParity::None;
}

SerialStopBits serial_stop_bits(int stop_bits) {
    // Only a count of 2 selects two stop bits; every other count gives one.
    return stop_bits == 2 ? SerialStopBits::Two : SerialStopBits::One;
}

SeriesComm::Format series_format(SerialParity parity, SerialStopBits stop_bits) {
    // Any parity other than Even or Odd becomes LineParity::None.
    const LineParity p = parity == SerialParity::Even  ? LineParity::Even
                         : parity == SerialParity::Odd ? LineParity::Odd
                                                       : LineParity::None;
    return {p, stop_bits == SerialStopBits::Two ? 2 : 1};
}

bool apply_comm_value(LineSettings& line, const SeriesComm& comm, const QString& code,
                      quint16 value) {
    // Without this check an empty `code` would match a series code left empty.
    if (code.isEmpty())
        return false;
    if (code == comm.speed_code) {
        // A value the speed table lacks leaves the baud as it was, yet the call still returns true
        // because the code was a communication code.
        if (const auto baud = comm.baud(value))
            line.baud = *baud;
    } else if (code == comm.format_code) {
        if (const auto format = comm.format(value)) {
            line.parity = serial_parity(format->parity);
            line.stop_bits = serial_stop_bits(format->stop_bits);
        }
    } else if (code == comm.address_code) {
        // Only the low 8 bits are kept: value 0x0101 gives unit 1.
        line.unit = quint8(value);
    } else {
        return false;
    }
    return true;
}

LineSettings factory_line_settings(const SeriesComm& comm, LineSettings line) {
    line.baud = comm.factory_baud;
    line.parity = serial_parity(comm.factory_format.parity);
    line.stop_bits = serial_stop_bits(comm.factory_format.stop_bits);
    line.unit = comm.factory_address;
    return line;
}

QString factory_line_text(const SeriesComm& comm) {
    return QStringLiteral("%1 бит/с, адрес %2").arg(comm.factory_baud).arg(comm.factory_address);
}

QString comm_codes_text(const SeriesComm& comm) {
    const QStringList codes = comm.codes();
    // The last two characters are read as hexadecimal: "PD0A" gives 10, so PD09, PD0A, PD0B count
    // as a run.
    const auto number = [](const QString& code) { return code.right(2).toInt(nullptr, 16); };
    // codes() must hold at least three codes here. A run needs the same prefix on all three and
    // numbers rising by one: PD00, PD01, PD02 gives "PD00–PD02", while C01, C05, C02 fails and is
    // joined with commas.
    const bool run_on = codes[0].chopped(2) == codes[2].chopped(2) &&
                        codes[1].chopped(2) == codes[0].chopped(2) &&
                        number(codes[1]) == number(codes[0]) + 1 &&
                        number(codes[2]) == number(codes[1]) + 1;
    return run_on ? codes[0] + u'–' + codes[2] : codes.join(QStringLiteral(", "));
}

LineSettings with_series_timing(LineSettings line, const SeriesComm& comm) {
    // A series without its own time-out leaves the line's as it is; through a network port the
    // gateway allowance is added to the file's value.
    if (comm.reply_timeout_ms)
        line.response_timeout_ms =
            *comm.reply_timeout_ms + (is_network_port(line.port) ? network_timeout_allowance_ms : 0);
    if (comm.frame_gap_ms)
        line.frame_gap_ms = *comm.frame_gap_ms;
    return line;
}

QList<int> panel_speeds(const SeriesComm& comm) {
    QList<int> speeds = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    // Speeds the series selects that the usual list lacks are appended and the whole sorted, so
    // 14400 lands between 9600 and 19200 and no speed appears twice.
    for (const int baud : comm.bauds)
        if (!speeds.contains(baud))
            speeds.append(baud);
    std::sort(speeds.begin(), speeds.end());
    return speeds;
}
