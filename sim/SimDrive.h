#pragma once

#include "MotorModel.h"
#include "model/series/DriveSeries.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <map>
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

// Time a real line takes for a request and its reply: start, data, parity and stop bits per
// character, and a silence of 3.5 characters after each frame.
std::chrono::microseconds line_wire_time(const SimLine& line, int request_bytes, int reply_bytes);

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

// The drive's communication parameters as its series file has them: their registers, what
// their values select and the line the factory reset leaves the drive at.
struct SimComm {
    int speed_register = -1; // -1: the series has no such parameter
    int format_register = -1;
    int address_register = -1;
    SeriesComm table;

    static SimComm of(const DriveSeries& series);
};

// What a drive makes of one request: a normal reply, an exception reply or silence.
struct SimAnswer {
    enum class Reply { None, Normal, Exception } reply = Reply::None;
    int exception = 0;
    std::vector<quint16> values; // function 3
    QString note;                // for the trace
};

// One simulated drive without any line: its registers, line settings, address, motor and
// factory reset. Not thread-safe; the owner locks.
//
// Fixed registers, those its series file names (`fixed`; for QMR: status 0x3000, live values
// 0x1002..0x1007, run command 0x2000 with 1 forward, 2 reverse, 6 stop, factory reset 0x1F00 = 0
// then 0x1F01 = 1): the status and the live values are read, the motor model driving them; the
// run register takes the series' commands; the reset sequence, its steps in order, restores the
// factory values and puts the line and the address back to the series' factory line (QMR:
// 9600 8N1, address 1). A series without a status or run register has none: it is refused like
// any unknown register. A write to the communication parameters (`comm`) changes the line
// settings or the address at once, as the series file's tables say.
class SimDrive {
public:
    using Clock = std::chrono::steady_clock;

    // `registers` are served as given; `seed_comm` also sets the communication parameters to
    // say what `line` and `address` are, as a real drive's would.
    SimDrive(const std::vector<SimRegister>& registers, const SeriesRegisters& fixed,
             const SimComm& comm, const SimLine& line, int address, bool seed_comm,
             Clock::time_point now = Clock::now());

    // Function 3 or 6 (or any other, refused) as the drive carries it out. `clamp` stores
    // that value instead of the one written. A drive with `single_reads_only` refuses reads
    // of more than one register.
    SimAnswer answer(int function, int first, int value, std::optional<quint16> clamp,
                     Clock::time_point now);

    std::optional<quint16> read(int reg, Clock::time_point now) const;
    // Returns 0 or the exception code; `note` gets what changed for the trace.
    int write(int reg, quint16 value, std::optional<quint16> clamp, QString& note,
              Clock::time_point now);
    // Sets a register by hand: a live-value or status register is pinned to the value. False
    // for a register the drive does not have.
    bool set(int reg, quint16 value);

    const SimLine& line() const { return line_; }
    int address() const { return address_; }
    bool single_reads_only = false;

private:
    MotorParams motor_params() const;
    bool is_live(int reg) const; // the status or a live value

    SeriesRegisters fixed_;
    SimComm comm_;
    std::map<int, SimRegister> bank_;
    std::map<int, quint16> factory_;
    std::map<int, quint16> pinned_; // live registers set by hand
    // Moved on to the present by every look at it, reads included.
    mutable MotorModel motor_;
    SimLine line_;
    int address_ = 1;
    int reset_steps_done_ = 0; // of the factory reset sequence, in a row
};
