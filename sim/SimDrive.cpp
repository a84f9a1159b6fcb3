/*
 * Simulates one drive answering Modbus register reads (function 3) and single writes (function 6)
 * against its register bank. answer checks the request and dispatches to read or write. read looks
 * in the bank, then in values pinned by set, then computes status and live readings from the motor
 * model. write handles the run register first, then the factory-reset sequence, then ordinary
 * registers. A write to a communication register changes the line settings or the address kept in
 * line_ and address_.
 */
#include "SimDrive.h"

#include "model/line/SeriesLine.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

constexpr int function_read = 3;
constexpr int function_write = 6;
constexpr int illegal_function = 1;
constexpr int illegal_address = 2;
constexpr int illegal_value = 3;
constexpr int max_read_registers = 125;

char parity_char(LineParity parity) {
    return parity_letter(serial_parity(parity));
}

// Signed registers compare as 16-bit two's complement, so 0xFFFF is -1. With a digit-wise limit of
// 132, the value 121 passes but 103 fails, because its last digit 3 exceeds 2.
bool in_limits(const SimRegister& reg, quint16 value) {
    if (reg.is_signed)
        return qint16(value) >= qint16(reg.min_value) && qint16(value) <= qint16(reg.max_value);
    if (value < reg.min_value || value > reg.max_value)
        return false;
    if (reg.digitwise) {
        // Each decimal digit picks an option bounded by the same digit of the upper limit.
        for (int v = value, m = reg.max_value; v > 0; v /= 10, m /= 10)
            if (v % 10 > m % 10)
                return false;
    }
    return true;
}

} // namespace

QString to_text(const SimLine& line) {
    return QStringLiteral("%1 %2 %3")
        .arg(line.baud)
        .arg(QLatin1Char(line.parity))
        .arg(line.stop_bits);
}

std::chrono::microseconds line_wire_time(const SimLine& line, int request_bytes, int reply_bytes) {
    const int bits = 1 + 8 + (line.parity == 'N' ? 0 : 1) + line.stop_bits;
    const double characters = request_bytes + reply_bytes + 2 * 3.5;
    return std::chrono::microseconds(
        std::llround(characters * bits * 1e6 / std::max(line.baud, 1)));
}

// Finds the three communication registers by their codes; -1 marks a code the series lacks.
SimComm SimComm::of(const DriveSeries& series) {
    SimComm comm;
    comm.table = series.comm;
    const auto reg = [&series](const QString& code) {
        const ParamDef* def = series.find(code);
        return def ? int(def->address) : -1;
    };
    comm.speed_register = reg(series.comm.speed_code);
    comm.format_register = reg(series.comm.format_code);
    comm.address_register = reg(series.comm.address_code);
    return comm;
}

SimDrive::SimDrive(const std::vector<SimRegister>& registers, const SeriesRegisters& fixed,
                   const SimComm& comm, const SimLine& line, int address, bool seed_comm,
                   Clock::time_point now)
    : fixed_(fixed), comm_(comm), motor_(now), line_(line), address_(address) {
    for (const SimRegister& r : registers) {
        bank_[r.address] = r;
        // A reset restores the row's factory value, or its starting value when it has none.
        if (r.writable)
            factory_[r.address] = r.factory_value.value_or(r.value);
    }
    // With seed_comm, the speed and format registers get the index of the table entry that matches
    // the line. If several entries match, the last one wins; if none matches, the register keeps
    // its value.
    if (!seed_comm)
        return;
    const auto seed = [this](int reg, quint16 value) {
        if (const auto it = bank_.find(reg); it != bank_.end())
            it->second.value = value;
    };
    const SeriesComm& table = comm_.table;
    for (qsizetype i = 0; i < table.bauds.size(); ++i)
        if (table.bauds[i] == line_.baud)
            seed(comm_.speed_register, quint16(i));
    for (qsizetype i = 0; i < table.formats.size(); ++i)
        if (parity_char(table.formats[i].parity) == line_.parity &&
            table.formats[i].stop_bits == line_.stop_bits)
            seed(comm_.format_register, quint16(i));
    seed(comm_.address_register, quint16(address));
}

SimAnswer SimDrive::answer(int function, int first, int value, std::optional<quint16> clamp,
                           Clock::time_point now) {
    SimAnswer a;
    // Clearing values keeps a read that fails partway from returning the registers it had already
    // read.
    const auto exception = [&a](int code) {
        a.reply = SimAnswer::Reply::Exception;
        a.exception = code;
        a.values.clear();
        a.note = QStringLiteral("исключение %1").arg(code);
    };

    switch (function) {
    case function_read: {
        const int count = value;
        if (single_reads_only && count > 1) {
            exception(illegal_value);
            break;
        }
        // The last register must fall within 0..0xFFFF. For example, first 0xFFF0 with count 17
        // ends at 0x10001 and is refused.
        if (count < 1 || count > max_read_registers || first + count > 0x10000) {
            exception(illegal_value);
            break;
        }
        a.reply = SimAnswer::Reply::Normal;
        // One unknown address anywhere in the range fails the whole read with illegal address.
        for (int reg = first; reg < first + count; ++reg) {
            const std::optional<quint16> v = read(reg, now);
            if (!v) {
                exception(illegal_address);
                break;
            }
            a.values.push_back(*v);
        }
        if (a.reply == SimAnswer::Reply::Normal) {
            QStringList shown;
            for (const quint16 v : a.values)
                shown << QString::number(v);
            a.note = QStringLiteral("ответ ") + shown.join(u' ');
        }
        break;
    }
    case function_write: {
        const int code = write(first, quint16(value), clamp, a.note, now);
        if (code != 0) {
            exception(code);
        } else {
            a.reply = SimAnswer::Reply::Normal;
            a.note = QStringLiteral("ответ") + a.note;
        }
        break;
    }
    default:
        exception(illegal_function);
        break;
    }
    return a;
}

int SimDrive::write(int reg, quint16 value, std::optional<quint16> clamp, QString& note,
                    Clock::time_point now) {
    // Checked before anything else. The run register accepts only the series' forward, reverse and
    // stop values, and an accepted command breaks any factory-reset sequence in progress.
    if (fixed_.run && reg == fixed_.run->address) {
        const SeriesRegisters::Run& run = *fixed_.run;
        if (value != run.forward && value != run.reverse && value != run.stop)
            return illegal_value;
        reset_steps_done_ = 0;
        motor_.command(value == run.forward ? 1 : value == run.reverse ? 2 : 6, now,
                       motor_params());
        return 0;
    }
    const QList<SeriesRegisters::Step>& steps = fixed_.factory_reset;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        if (steps[i].address != reg)
            continue;
        // Each step in turn, the first one starting the sequence afresh.
        if (value != steps[i].value || (i > 0 && reset_steps_done_ != i))
            return illegal_value;
        // With two steps, writing step 0 sets the count to 1 and replies normally, and writing
        // step 1 next completes the reset. Step 1 without step 0 before it is refused, and a wrong
        // value leaves the count unchanged.
        reset_steps_done_ = int(i) + 1;
        if (reset_steps_done_ < steps.size())
            return 0;
        reset_steps_done_ = 0;
        // Every writable register gets its factory value back, the motor stops at once, and the
        // line settings and address return to the series' factory ones.
        for (auto& [addr, r] : bank_)
            if (r.writable)
                r.value = factory_.at(addr);
        motor_.halt(now);
        const SeriesComm& table = comm_.table;
        line_ = {table.factory_baud, parity_char(table.factory_format.parity),
                 table.factory_format.stop_bits};
        address_ = table.factory_address;
        note = QStringLiteral("; заводские настройки, линия %1, адрес %2")
                   .arg(to_text(line_))
                   .arg(address_);
        return 0;
    }

    const auto it = bank_.find(reg);
    // Unknown and read-only registers both answer illegal address, not illegal value.
    if (it == bank_.end() || !it->second.writable)
        return illegal_address;
    SimRegister& r = it->second;
    if (!in_limits(r, value))
        return illegal_value;
    reset_steps_done_ = 0;
    motor_.advance(now, motor_params()); // ramp parameters change from here on
    // The limits were checked against the requested value. When clamp is given, it is stored
    // instead without a check.
    r.value = clamp.value_or(value);
    if (clamp)
        note = QStringLiteral(", сохранено %1 (сбой по заданию)").arg(*clamp);

    // What the series file says the new value selects; a value it does not define selects
    // nothing.
    const SeriesComm& table = comm_.table;
    // These effects use the stored value. A speed or format value the table does not define
    // changes nothing, while any value written to the address register becomes the address.
    if (const auto baud = table.baud(r.value); reg == comm_.speed_register && baud) {
        line_.baud = *baud;
        note += QStringLiteral("; линия теперь %1").arg(to_text(line_));
    } else if (const auto format = table.format(r.value); reg == comm_.format_register && format) {
        line_.parity = parity_char(format->parity);
        line_.stop_bits = format->stop_bits;
        note += QStringLiteral("; линия теперь %1").arg(to_text(line_));
    } else if (reg == comm_.address_register) {
        address_ = r.value;
        note += QStringLiteral("; адрес теперь %1").arg(address_);
    }
    return 0;
}

// Bypasses writability and limits. A live register outside the bank is pinned, and read then
// returns the pinned value instead of the motor model's.
bool SimDrive::set(int reg, quint16 value) {
    if (const auto it = bank_.find(reg); it != bank_.end()) {
        it->second.value = value;
        return true;
    }
    if (is_live(reg)) {
        pinned_[reg] = value;
        return true;
    }
    return false;
}

bool SimDrive::is_live(int reg) const {
    return reg == fixed_.status ||
           (reg >= fixed_.live_first && reg < fixed_.live_first + fixed_.live_count);
}

// Registers missing from the bank leave the MotorParams defaults in place.
MotorParams SimDrive::motor_params() const {
    MotorParams p;
    const auto take = [this](int reg, int& slot) {
        if (const auto it = bank_.find(reg); it != bank_.end())
            slot = it->second.value;
    };
    take(0xF008, p.reference);       // P008
    take(0xF00A, p.max_frequency);   // P010
    take(0xF011, p.accel_time);      // P017
    take(0xF012, p.decel_time);      // P018
    take(0xF102, p.rated_voltage);   // P102
    take(0xF103, p.rated_current);   // P103
    take(0xF104, p.rated_frequency); // P104
    return p;
}

// Looks in the bank first, then in pinned values, then in live readings, so a banked or pinned
// address never reaches the motor model.
std::optional<quint16> SimDrive::read(int reg, Clock::time_point now) const {
    if (const auto it = bank_.find(reg); it != bank_.end())
        return it->second.value;
    if (const auto it = pinned_.find(reg); it != pinned_.end())
        return it->second;
    if (is_live(reg)) {
        const MotorParams params = motor_params();
        // Reading a live register also moves the ramp on to now.
        motor_.advance(now, params);
        if (reg == fixed_.status)
            return quint16(motor_.status());
        const auto live = motor_.live(params);
        // For example, with live_first 0x1002, register 0x1004 is slot 2, the current. A slot past
        // the six readings reads 0.
        const std::size_t slot = std::size_t(reg - fixed_.live_first);
        return slot < live.size() ? live[slot] : quint16(0);
    }
    return std::nullopt;
}
