#pragma once

#include <QString>

enum class SerialParity { None = 0, Odd = 1, Even = 2 };
enum class SerialStopBits { One = 1, Two = 2 };

// 'N', 'E' or 'O', as line formats are written ("8E1").
char parity_letter(SerialParity parity);

// Everything a master needs to reach one drive: the port and its character format, the
// drive's address and how long to wait for its answers. A value: copied into a job, handed
// back with its result, compared, never shared between threads.
struct LineSettings {
    // The serial port's name ("/dev/ttyUSB0", "COM3"). It also selects the transport, so a
    // line reached another way gets a port name of its own form rather than a new field here.
    QString port;
    int baud = 9600;
    SerialParity parity = SerialParity::Even;
    SerialStopBits stop_bits = SerialStopBits::One;
    int unit = 1;                   // the drive's address, 0..247
    int response_timeout_ms = 1000; // until a reply begins
    // Longest pause between two characters of a reply; 0 keeps libmodbus's own 500 ms.
    int byte_timeout_ms = 0;

    int stop_bit_count() const { return stop_bits == SerialStopBits::Two ? 2 : 1; }
    bool operator==(const LineSettings&) const = default;
};
