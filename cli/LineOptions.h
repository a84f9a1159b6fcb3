#pragma once

#include "modbus/ModbusClient.h"

#include <QCommandLineParser>
#include <QList>
#include <QString>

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

    // Adds --port, --baud, --parity, --stop-bits and --address.
    static void add_options(QCommandLineParser& parser);
    // Reads them back; on a value that does not read, puts the reason into *error.
    static std::optional<LineOptions> from(const QCommandLineParser& parser, QString* error);

    // One drive on the line, as connecting from the window reaches it.
    LineSettings settings(int address) const;
    // "/dev/ttyUSB0, 57600 N 1"
    QString describe() const;
};
