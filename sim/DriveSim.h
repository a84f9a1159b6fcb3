#pragma once

#include "DriveBus.h"
#include "FaultPlan.h"
#include "SimDrive.h"
#include "model/series/DriveSeries.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// A simulated QMR drive, or several on one line, for the tests and for trying the tool
// without hardware: served on a pseudo-terminal (the client opens port() like any serial
// port) or behind a network gateway on the loopback interface, from a thread of its own.
//
// The drive answers only requests sent with its own line settings and to its own address.
// Further drives may share the line (`more_addresses`): each holds its own registers, line
// settings, motor and reset state, and hears only what is sent at its settings to its address;
// a request to an address nobody serves gets no reply. See SimDrive for the registers and
// FaultPlan for the faults. Writes to the communication parameters (QMR: PD00..PD02, as its
// series file says) and the factory reset are answered at the old line settings; the drive
// then talks at the new ones.
class DriveSim {
public:
    enum class Transport {
        Pty,        // a pseudo-terminal
        ModbusTcp,  // Modbus TCP on 127.0.0.1 (the MBAP unit id is the drive's address)
        RtuOverTcp, // RTU frames with CRC through a TCP stream on 127.0.0.1
    };

    struct Options {
        QString link;    // pty: optional symlink to the pty slave, removed on stop
        SimLine line;    // the drive's line settings at start; a gateway's serial side
        int address = 1; // Modbus unit id
        // Further drives on the same line, one per address, each starting as the first one
        // does (same registers, same line settings) at its own address.
        std::vector<int> more_addresses;
        int reply_delay_ms = 0; // extra delay before every reply
        // Pace replies as a real line would: each reply starts 3.5 characters after the
        // request and comes a character at a time (behind a gateway: the reply leaves once
        // the serial side would have carried the request and the reply).
        bool wire_time = false;
        bool verbose = false; // trace each request on stderr
        // A drive that reads one register per request only: every read of more than one
        // register is refused with exception 3.
        bool single_reads_only = false;
        // Each drive past the first reports counters of its own (power-on time, energy: the
        // series' fingerprint counters), so that the tool can tell them apart; with this set
        // they all report the first one's, as drives of one batch fresh from the factory may.
        bool same_fingerprints = false;
        // Register bank; empty means the QMR parameter table seeded as a real drive would be,
        // its PD00..PD02 saying what `line` and `address` are. A bank given here is served as
        // given.
        std::optional<std::vector<SimRegister>> registers;
        // Without `registers`: the parameter registers of this series, seeded as the QMR table
        // is; null is QMR.
        std::shared_ptr<const DriveSeries> series;

        Transport transport = Transport::Pty;
        QString tcp_host = QStringLiteral("127.0.0.1"); // loopback addresses only
        int tcp_port = 0;                               // 0: a free port
        // Network: answer a request nobody hears with exception 11 (gateway target failed to
        // respond), as many gateways do, rather than with silence.
        bool gateway_exceptions = false;
    };

    using Request = SimRequest;
    using FaultAction = SimFaultAction;
    using Fault = SimFault;

    explicit DriveSim(Options options);
    ~DriveSim(); // stops the thread, closes the pty or the sockets, removes the link
    DriveSim(const DriveSim&) = delete;
    DriveSim& operator=(const DriveSim&) = delete;

    // Opens a new pseudo-terminal (also after stop() or unplug()), or listens, and starts
    // serving. Throws std::runtime_error when the pty, the link or the socket cannot be made.
    void start();
    void stop();
    // The port a client opens: the pty's link or path, "tcp://127.0.0.1:N" or
    // "rtu+tcp://127.0.0.1:N".
    QString port() const;
    QString pty_path() const; // the pty slave's own path; empty on a network
    int tcp_port() const;     // 0 on a pty
    bool plugged() const;     // a pty is open, or the gateway listens

    // Register content. Setting a live-value or status register pins it to that value (the
    // motor model no longer drives it). Setting the communication parameters does not change the
    // line settings.
    // Both throw std::out_of_range for a register the drive does not have. `drive` counts the
    // drives on the line in start order: 0 is `address`, then `more_addresses`.
    quint16 reg(int address, int drive = 0) const;
    void set_reg(int address, quint16 value, int drive = 0);
    SimLine line(int drive = 0) const;
    int unit_address(int drive = 0) const;
    int drive_count() const;

    std::vector<Request> requests() const;
    void clear_requests();

    // Throws std::invalid_argument for an exception code outside 1..11.
    void add_fault(const Fault& fault);
    void clear_faults();
    // Pty: closes the master while the client holds the slave and removes the link. Network:
    // the gateway goes away, its listening socket and connections closed.
    void unplug();
    // Network: closes the clients' connections; the gateway keeps listening.
    void drop_connections();

    static std::chrono::microseconds wire_time(const SimLine& line, int request_bytes,
                                               int reply_bytes) {
        return line_wire_time(line, request_bytes, reply_bytes);
    }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
