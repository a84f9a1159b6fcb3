#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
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

// "57600 N 1"
QString to_text(const SimLine& line);

// One register the simulated drive serves besides the fixed ones.
struct SimRegister {
    quint16 address = 0;
    quint16 value = 0;
    bool writable = true;
    bool is_signed = false; // limits compared as signed 16-bit
    quint16 min_value = 0;
    quint16 max_value = 0xFFFF;
    bool digitwise = false; // each decimal digit bounded by the upper limit's digit
    // Restored by the factory reset; empty means the value the register started with.
    std::optional<quint16> factory_value = std::nullopt;
};

// A simulated QMR drive: a Modbus RTU slave on a pseudo-terminal, served from a thread of its
// own. The client opens port() (or the link) like any serial port.
//
// The drive answers only requests sent with its own line settings and to its own address.
// Further drives may share the line (`more_addresses`): each holds its own registers, line
// settings, motor and reset state, and hears only what is sent at its settings to its address;
// a request to an address nobody serves gets no reply.
// Fixed registers: status 0x3000 and live values 0x1002..0x1007 (read; a motor model drives
// them), run command 0x2000 (1 forward, 2 reverse, 6 stop), factory reset 0x1F00 = 0 then
// 0x1F01 = 1. Writes to PD00..PD02 (0xFD00..0xFD02) and the factory reset are answered at the
// old line settings; the drive then talks at the new ones.
class DriveSim {
public:
    struct Options {
        QString link;    // optional symlink to the pty slave, removed on stop
        SimLine line;    // the drive's line settings at start
        int address = 1; // Modbus unit id
        // Further drives on the same line, one per address, each starting as the first one
        // does (same registers, same line settings) at its own address.
        std::vector<int> more_addresses;
        int reply_delay_ms = 0; // extra delay before every reply
        // Pace replies as a real line would: each reply starts 3.5 characters after the
        // request and comes a character at a time.
        bool wire_time = false;
        bool verbose = false; // trace each request on stderr
        // A drive that reads one register per request only: every read of more than one
        // register is refused with exception 3.
        bool single_reads_only = false;
        // Register bank; empty means the QMR parameter table seeded as a real drive would be,
        // its PD00..PD02 saying what `line` and `address` are. A bank given here is served as
        // given.
        std::optional<std::vector<SimRegister>> registers;
    };

    // One request as received.
    struct Request {
        int unit = 0;
        int function = 0; // 3 or 6
        int address = 0;
        int value = 0; // function 6: value written; function 3: register count
        SimLine line;  // the drive's line settings when it arrived
        bool answered = false;
        SimLine client_line; // the settings the sender's port was set to
        int drive = -1;      // the drive that heard it (index in start order), -1 none
    };

    // Faults, each matching requests by function (0 = both) and register (-1 = any; a read
    // matches when the register lies in the range it reads) and by the n-th request counted
    // from 1 since the fault was added (0 = any). Every request the drive hears (its line
    // settings, its address) counts, whatever its function and register. A `once` fault acts
    // on the n-th request if that one matches, and is gone after acting; one that is not
    // `once` acts on every matching request from the n-th on. The first fault that acts wins.
    enum class FaultAction {
        NoReply,    // stay silent; the request is not carried out
        LateReply,  // carry the request out, reply after `delay_ms`
        BadCrc,     // carry the request out, reply with a damaged CRC
        Exception,  // reply with exception `value` (1..11); the request is not carried out
        ClampWrite, // accept a write but store `value` instead (writes only)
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

    // Opens a new pseudo-terminal (also after stop() or unplug()) and starts serving it.
    // Throws std::runtime_error when the pty or the link cannot be made.
    void start();
    void stop();
    QString port() const;     // the link if one was asked for, else the pty slave's path
    QString pty_path() const; // the pty slave's own path
    bool plugged() const;     // a pty is open

    // Register content. Setting a live-value or status register pins it to that value (the
    // motor model no longer drives it). Setting PD00..PD02 does not change the line settings.
    // Both throw std::out_of_range for a register the drive does not have. `drive` counts the
    // drives on the line in start order: 0 is `address`, then `more_addresses`.
    quint16 reg(int address, int drive = 0) const;
    void set_reg(int address, quint16 value, int drive = 0);
    SimLine line(int drive = 0) const;
    int unit_address(int drive = 0) const;
    int drive_count() const;

    std::vector<Request> requests() const;
    void clear_requests();

    void add_fault(const Fault& fault);
    void clear_faults();
    void unplug(); // close the pty master while the client holds the slave; removes the link

    // Time a real line takes for a request and its reply: start, data, parity and stop bits
    // per character, and a silence of 3.5 characters after each frame.
    static std::chrono::microseconds wire_time(const SimLine& line, int request_bytes,
                                               int reply_bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
