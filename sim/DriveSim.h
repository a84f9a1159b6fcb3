#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <vector>

// Line settings of the simulated drive's serial port.
struct SimLine {
    int baud = 57600;
    char parity = 'N'; // 'N', 'E' or 'O'
    int stop_bits = 1; // 1 or 2
    bool operator==(const SimLine&) const = default;
};

// One register the simulated drive serves besides the fixed ones.
struct SimRegister {
    quint16 address = 0;
    quint16 value = 0;
    bool writable = true;
    bool is_signed = false;  // limits compared as signed 16-bit
    quint16 min_value = 0;
    quint16 max_value = 0xFFFF;
};

// A simulated QMR drive: a Modbus RTU slave on a pseudo-terminal, served from a thread of its
// own. The client opens port() (or the link) like any serial port.
class DriveSim {
public:
    struct Options {
        QString link;                // optional symlink to the pty slave, removed on stop
        SimLine line;                // the drive's line settings at start (PD00/PD01 follow)
        int address = 1;             // Modbus unit id (PD02 follows)
        int reply_delay_ms = 0;      // extra delay before every reply
        bool wire_time = false;      // hold replies back by the time a real line would take
        bool verbose = false;        // trace each request on stderr
        // Register bank; empty means the QMR parameter table seeded as a real drive would be.
        std::optional<std::vector<SimRegister>> registers;
    };

    // One request as received.
    struct Request {
        int unit = 0;
        int function = 0;  // 3 or 6
        int address = 0;
        int value = 0;     // function 6: value written; function 3: register count
        SimLine line;      // the drive's line settings when it arrived
        bool answered = false;
    };

    // Faults, each matching requests by function (0 = both) and register (-1 = any) or by the
    // n-th request counted from 1 since the fault was added (0 = any).
    enum class FaultAction {
        NoReply,        // stay silent
        LateReply,      // reply after `delay_ms` (longer than the client's time-out)
        BadCrc,         // reply with a damaged CRC
        Exception,      // reply with exception `value`
        ClampWrite,     // accept a write but store `value` instead
    };
    struct Fault {
        FaultAction action = FaultAction::NoReply;
        int function = 0;
        int address = -1;
        int nth = 0;
        bool once = true;
        int value = 0;
        int delay_ms = 0;
    };

    explicit DriveSim(Options options);
    ~DriveSim(); // stops the thread, closes the pty, removes the link
    DriveSim(const DriveSim&) = delete;
    DriveSim& operator=(const DriveSim&) = delete;

    void start();
    void stop();
    QString port() const; // the link if one was asked for, else the pty slave's path

    quint16 reg(int address) const;
    void set_reg(int address, quint16 value);
    SimLine line() const;
    int unit_address() const;

    std::vector<Request> requests() const;
    void clear_requests();

    void add_fault(const Fault& fault);
    void clear_faults();
    void unplug(); // close the pty master while the client holds the slave

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
