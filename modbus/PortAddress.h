#pragma once

#include <QString>

#include <optional>

// Where a line's requests go, read from the port's name: a serial port ("/dev/ttyUSB0",
// "COM3"), a Modbus TCP gateway ("tcp://HOST[:PORT]", port 502 unless given) or a serial
// device server passing RTU frames through a TCP stream ("rtu+tcp://HOST:PORT").
struct PortAddress {
    enum class Kind { Serial, ModbusTcp, RtuOverTcp };
    Kind kind = Kind::Serial;
    QString device; // a serial port's name
    QString host;   // a network port's host name or address, without brackets
    int tcp_port = 0;

    bool network() const { return kind != Kind::Serial; }
    // The canonical name: the device, or "tcp://HOST:PORT" / "rtu+tcp://HOST:PORT".
    QString text() const;
};

inline constexpr int modbus_tcp_default_port = 502;

// A gateway waits for the drive on its serial side first (commonly up to a second) before it
// answers or gives up; a master behind it waits that much longer than on its own line.
inline constexpr int network_timeout_allowance_ms = 1000;

// Reads a port name. A name that starts with a network scheme but is not a valid address of
// it gives nullopt and, in `error`, what is wrong with it (Russian, for the engineer); any
// other name is a serial port.
std::optional<PortAddress> parse_port(const QString& port, QString* error = nullptr);

// True for "tcp://…" and "rtu+tcp://…", whether valid or not.
bool is_network_port(const QString& port);
