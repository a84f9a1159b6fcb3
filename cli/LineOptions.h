#pragma once

#include "modbus/ModbusClient.h"
#include "model/series/DriveSeries.h"

#include <QCommandLineParser>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// The serial line and the drives on it, as the window's connection panel chooses them:
// 57600 bit/s, no parity, one stop bit and address 1 unless told otherwise. The port defaults
// to the first of QMR_EXTRA_PORTS, the one the window lists first.
class LineOptions {
public:
    QString port;
    int baud = 57600;
    SerialParity parity = SerialParity::None;
    SerialStopBits stop_bits = SerialStopBits::One;
    QList<int> addresses{1};
    int timeout_ms = 0;   // response time-out; 0: as the window's connect sets it
    int frame_gap_ms = 0; // extra pause before each request
    // The drives' series (--series, QMR unless told otherwise): their parameters and registers.
    std::shared_ptr<const DriveSeries> series;

    // Adds --port, --baud, --parity, --stop-bits, --address, --timeout, --frame-gap and
    // --series.
    static void add_options(QCommandLineParser& parser);
    // Reads them back; on a value that does not read, puts the reason into *error.
    static std::optional<LineOptions> from(const QCommandLineParser& parser, QString* error);
    // The series named by --series among the shipped ones and the engineer's own; null with
    // the reason in *error when there is none of that name. With `say_fallback`, a shipped
    // series taken because the engineer's own file of that name did not load is said on
    // standard error (from() says it itself).
    static std::shared_ptr<const DriveSeries> series_from(const QCommandLineParser& parser,
                                                          QString* error,
                                                          bool say_fallback = true);

    // One drive on the line, as connecting from the window reaches it.
    LineSettings settings(int address) const;
    // "/dev/ttyUSB0, 57600 N 1"
    QString describe() const;
};
