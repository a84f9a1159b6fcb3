#pragma once

#include "modbus/LineSettings.h"
#include "model/base/OrderedMap.h"
#include "model/series/DriveSeries.h"
#include "tables/ParamRecord.h"

#include <QList>
#include <QString>

// A series' communication block in the line's terms: what its parameters' values select, the
// line its factory settings leave a drive at, and its time-outs. The codes and tables come
// from the series file alone.

// The series the records were made from; QMR's for records built by hand.
const DriveSeries& series_or_qmr(const OrderedMap<ParamRecord>& records);

SerialParity serial_parity(LineParity parity);
SerialStopBits serial_stop_bits(int stop_bits);
SeriesComm::Format series_format(SerialParity parity, SerialStopBits stop_bits);

// `line` moved to what `value` of the communication parameter `code` selects: the speed, the
// format, or the address (its low 8 bits, as the client takes it). A value that selects nothing
// keeps the setting; a code that is none of the three changes nothing and returns false.
bool apply_comm_value(LineSettings& line, const SeriesComm& comm, const QString& code,
                      quint16 value);

// The line a drive of the series takes with its factory settings; the port and the time-outs
// stay.
LineSettings factory_line_settings(const SeriesComm& comm, LineSettings line);
// "9600 бит/с, адрес 1"
QString factory_line_text(const SeriesComm& comm);

// The communication codes for the engineer: "PD00–PD02" when they run on from one another,
// otherwise "C01, C05, C02".
QString comm_codes_text(const SeriesComm& comm);

// The reply time-out a line waits without a series' own: 1.5 s.
inline constexpr int default_reply_timeout_ms = 1500;
// `line` with the series' reply time-out (through a network gateway, with its allowance) and
// frame gap where the file gives them; otherwise as it is.
LineSettings with_series_timing(LineSettings line, const SeriesComm& comm);

// The speeds a connection panel offers for a series: the usual ones (300…115200) and every
// speed its speed parameter selects, in ascending order.
QList<int> panel_speeds(const SeriesComm& comm);
