#pragma once

#include "SimDrive.h"

#include <QString>

#include <memory>

class DriveBus;

// The simulated drives behind a network gateway on the loopback interface: Modbus TCP (the
// MBAP header's unit id is the drive's address) or RTU frames with their CRC carried in a TCP
// stream, as a serial device server in transparent mode passes them on. The gateway's serial
// side keeps the line settings it was given, so a drive that moves to other settings (PD00,
// PD01, a factory reset) is no longer heard through it. Several clients may connect; their
// requests go to the drives one at a time, as on the gateway's one serial line.
class TcpTransport {
public:
    enum class Framing { Mbap, Rtu };
    struct Options {
        Framing framing = Framing::Mbap;
        QString host = QStringLiteral("127.0.0.1"); // a loopback address only
        int port = 0;                               // 0: a free port, kept across unplug()
        SimLine gateway_line;                       // the gateway's serial side
        bool wire_time = false;                     // reply after the time the serial side takes
        bool verbose = false;                       // trace each request on stderr
        // Answer a whole request nobody hears with exception 11 rather than silence.
        bool gateway_exceptions = false;
    };

    TcpTransport(DriveBus& bus, Options options);
    ~TcpTransport(); // stops the thread, closes every socket
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    // Listens (again, after stop() or unplug()) and starts serving. Throws std::runtime_error
    // for a host that is not a loopback address or a port that cannot be listened on.
    void start();
    void stop();
    // The gateway goes away: the listening socket and every connection are closed.
    void unplug();
    // Closes the connections the clients hold; the gateway keeps listening.
    void drop_connections();
    // "tcp://127.0.0.1:5020" or "rtu+tcp://127.0.0.1:5020"
    QString port() const;
    int tcp_port() const;
    bool plugged() const; // listening

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
