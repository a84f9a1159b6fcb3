/*
 * Runs Modbus read and write requests against a set of simulated drives that share one line, and
 * turns each answer into the bytes a transport sends. serve() takes mutex_ and works out which
 * drives hear the request from the address, the sender's line settings, eight data bits and an
 * intact frame. It then draws at most one fault from the plan, lets decide() run each drive that
 * hears, keeps the first hearing drive's exchange, and logs the request. A transport passes that
 * exchange to reply_pieces(), which builds the PDU with reply_pdu(), frames it as RTU or MBAP and
 * applies any fault that alters the reply. The free framing helpers hold no state; drives, faults
 * and the log are touched only under mutex_.
 */
#include "DriveBus.h"

#include "modbus/RtuCrc.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

constexpr int function_read = 3;
constexpr int function_write = 6;
// Modbus unit 0 is the broadcast address.
constexpr int broadcast_unit = 0;
// A simulator left running for days with a polling tool must not grow without end; tests read
// far fewer requests than this.
constexpr std::size_t max_logged_requests = 100'000;

// Four upper-case hex digits, zero-padded: 10 gives "0x000A" and 61450 gives "0xF00A".
QString hex(int address) {
    return QStringLiteral("0x") + QString::number(address, 16).toUpper().rightJustified(4, u'0');
}

// What one drive that hears the request makes of it, the fault that acted included.
SimExchange decide(SimDrive& drive, const SimRequest& request, const std::optional<SimFault>& fired,
                   int reply_delay_ms, SimDrive::Clock::time_point now) {
    SimExchange x;
    // Taken before drive.answer() runs, because a write to the communication parameters may change
    // the drive's line and the reply still has to leave at the old settings.
    x.line_before = drive.line();
    // The base delay for every reply; LateReply replaces it below.
    x.delay = std::chrono::milliseconds(reply_delay_ms);
    SimAnswer& a = x.answer;

    // Empty unless ClampWrite fires; drive.answer() then stores this value instead of the one
    // written.
    std::optional<quint16> clamp;
    // NoReply, Hangup and Exception return before drive.answer(), so those requests are not
    // carried out. Every other action falls through and lets the drive act.
    if (fired) {
        switch (fired->action) {
        case SimFaultAction::NoReply:
            a.note = QStringLiteral("без ответа (сбой по заданию)");
            return x;
        case SimFaultAction::Hangup:
            x.hangup = true;
            a.note = QStringLiteral("линия оборвана (сбой по заданию)");
            return x;
        case SimFaultAction::Exception:
            a.reply = SimAnswer::Reply::Exception;
            a.exception = fired->value;
            a.note = QStringLiteral("исключение %1 (сбой по заданию)").arg(fired->value);
            return x;
        case SimFaultAction::LateReply:
            x.delay = std::chrono::milliseconds(fired->delay_ms);
            break;
        case SimFaultAction::DropReply:
            break;
        case SimFaultAction::BadCrc:
            x.damage_crc = true;
            break;
        case SimFaultAction::ClampWrite:
            clamp = quint16(fired->value);
            break;
        // These change only the reply's bytes. The answer stays normal and reply_pieces() applies
        // the fault later.
        case SimFaultAction::RepeatReply:
        case SimFaultAction::SplitReply:
        case SimFaultAction::ByteCount:
        case SimFaultAction::OtherUnit:
        case SimFaultAction::Noise:
        case SimFaultAction::ProtocolId:
        case SimFaultAction::MbapLength:
        case SimFaultAction::CopyAhead:
            x.reply_fault = fired;
            break;
        }
    }

    // Assigning here replaces the whole answer, note included, so the fault notes are appended
    // only after this line.
    a = drive.answer(request.function, request.address, request.value, clamp, now);
    if (x.damage_crc)
        a.note += QStringLiteral(", испорченная CRC (сбой по заданию)");
    if (x.reply_fault)
        a.note += QStringLiteral(", ответ искажён (сбой по заданию)");
    // The drive has already carried the request out; only its reply is silenced.
    if (fired && fired->action == SimFaultAction::DropReply) {
        a.reply = SimAnswer::Reply::None;
        a.note += QStringLiteral(", ответ потерян (сбой по заданию)");
    }
    if (fired && fired->action == SimFaultAction::LateReply)
        a.note += QStringLiteral(", с опозданием на %1 мс (сбой по заданию)").arg(fired->delay_ms);
    // A broadcast is carried out and never answered.
    if (request.unit == broadcast_unit && a.reply != SimAnswer::Reply::None) {
        a.reply = SimAnswer::Reply::None;
        // The note is replaced rather than appended, so any fault notes are dropped for a
        // broadcast.
        a.note = QStringLiteral("общий запрос, без ответа");
    }
    return x;
}

} // namespace

// One SimDrive per address, in start order. All start from the same registers and line and read
// the same `now`.
DriveBus::DriveBus(const Setup& setup) : reply_delay_ms_(setup.reply_delay_ms) {
    if (setup.addresses.empty())
        throw std::invalid_argument("a simulated line needs at least one drive");
    const auto now = Clock::now();
    for (const int unit : setup.addresses) {
        SimDrive& drive =
            drives_.emplace_back(setup.registers, setup.fixed, setup.comm, setup.line, unit,
                                 setup.seed_comm, now);
        drive.single_reads_only = setup.single_reads_only;
        drive.set_history(setup.history);
        drive.hours_per_second = setup.hours_per_second;
        // The drive's position on the line, used below as the stride for its counters.
        const std::size_t index = drives_.size() - 1;
        if (setup.same_counters)
            continue;
        // Counter c of the drive at index i is moved on by i*(1009+97*c), wrapping at 16 bits. At
        // index 2, counter 0 gains 2018 and counter 1 gains 2212. Drive 0 keeps its values, and
        // registers the drive lacks are skipped.
        for (std::size_t c = 0; c < setup.counters.size(); ++c)
            if (const auto value = drive.read(setup.counters[c], now))
                drive.set(setup.counters[c], quint16(*value + index * (1009 + 97 * c)));
    }
}

SimExchange DriveBus::serve(int unit, int function, int address, int value,
                            const SimLine& client_line, bool eight_bits, bool intact,
                            Clock::time_point received) {
    SimRequest request;
    request.unit = unit;
    request.function = function;
    request.address = address;
    request.value = value;
    request.client_line = client_line;

    SimExchange exchange;
    std::lock_guard lock(mutex_);
    // A default, so the log carries a line even when no drive is addressed.
    request.line = drives_.front().line();
    const bool broadcast = unit == broadcast_unit;
    std::vector<std::size_t> hearing;
    bool addressed = false;
    // A damaged frame skips the loop, leaving `addressed` false. For a unicast, only the first
    // drive at the address whose settings match is added to `hearing`; for a broadcast, every
    // matching drive is.
    for (std::size_t i = 0; i < drives_.size() && intact; ++i) {
        if (!broadcast && drives_[i].address() != unit)
            continue;
        // Records the first addressed drive's line even when its settings keep it from hearing.
        if (!addressed)
            request.line = drives_[i].line();
        addressed = true;
        if (eight_bits && client_line == drives_[i].line() && (broadcast || hearing.empty()))
            hearing.push_back(i);
    }
    // The order of these checks decides which reason for silence is logged: a damaged frame, then
    // an unknown address, then mismatched settings.
    if (!intact)
        exchange.answer.note = QStringLiteral("без ответа: испорченный кадр");
    else if (!addressed)
        exchange.answer.note = QStringLiteral("без ответа: адрес другого устройства");
    else if (hearing.empty())
        exchange.answer.note = QStringLiteral("без ответа: другие настройки линии");
    else {
        // The first hearing drive is the one that answers and is logged as `drive`.
        request.drive = int(hearing.front());
        request.line = drives_[hearing.front()].line();
        // For fault matching, a read covers `value` registers and a write covers one.
        const int count = function == function_read ? value : 1;
        // Drawn once per request, so a broadcast heard by several drives advances each fault's
        // count once, and the same fault acts on every drive that hears.
        const std::optional<SimFault> fired = faults_.take(function, address, count);
        // Every hearing drive carries the request out, but only the answering drive's exchange is
        // kept.
        for (const std::size_t i : hearing) {
            SimExchange x = decide(drives_[i], request, fired, reply_delay_ms_, received);
            if (int(i) == request.drive)
                exchange = std::move(x);
        }
    }
    request.answered = exchange.answer.reply != SimAnswer::Reply::None;
    // When the log reaches 100000 entries, the oldest 50000 are dropped, leaving 50001 after the
    // push.
    if (log_.size() >= max_logged_requests)
        log_.erase(log_.begin(), log_.begin() + max_logged_requests / 2);
    log_.push_back(request);
    exchange.request = request;
    return exchange;
}

int DriveBus::first_address() const {
    std::lock_guard lock(mutex_);
    // The constructor refuses an empty address list, so front() always has a drive.
    return drives_.front().address();
}

// The caller must already hold mutex_.
const SimDrive& DriveBus::drive_locked(int index) const {
    if (index < 0 || std::size_t(index) >= drives_.size())
        throw std::out_of_range("no drive " + std::to_string(index) + " on the line");
    return drives_[std::size_t(index)];
}

SimDrive& DriveBus::drive_locked(int index) {
    // Reuses the const overload so both overloads share the same bounds check.
    return const_cast<SimDrive&>(std::as_const(*this).drive_locked(index));
}

// Read at the present time, so live values follow the drive's model.
quint16 DriveBus::reg(int address, int drive) const {
    std::lock_guard lock(mutex_);
    const std::optional<quint16> value = drive_locked(drive).read(address, Clock::now());
    if (!value)
        throw std::out_of_range("the drive has no register " + hex(address).toStdString());
    return *value;
}

void DriveBus::set_reg(int address, quint16 value, int drive) {
    std::lock_guard lock(mutex_);
    if (!drive_locked(drive).set(address, value))
        throw std::out_of_range("the drive has no register " + hex(address).toStdString());
}

SimLine DriveBus::line(int drive) const {
    std::lock_guard lock(mutex_);
    return drive_locked(drive).line();
}

int DriveBus::unit_address(int drive) const {
    std::lock_guard lock(mutex_);
    return drive_locked(drive).address();
}

int DriveBus::drive_count() const {
    std::lock_guard lock(mutex_);
    return int(drives_.size());
}

std::vector<SimRequest> DriveBus::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void DriveBus::clear_requests() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

void DriveBus::add_fault(const SimFault& fault) {
    std::lock_guard lock(mutex_);
    faults_.add(fault);
}

void DriveBus::clear_faults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

// An exception sets the top bit of the function, so 3 becomes 0x83. A read gives a byte count of
// twice the register count, then each value high byte first: 0x1388 and 0x0001 give 03 04 13 88 00
// 01. Anything else is encoded as the echo of a single write.
std::vector<std::uint8_t> reply_pdu(const SimRequest& request, const SimAnswer& answer) {
    if (answer.reply == SimAnswer::Reply::Exception)
        return {std::uint8_t(request.function | 0x80), std::uint8_t(answer.exception)};
    if (request.function == function_read) {
        std::vector<std::uint8_t> pdu{std::uint8_t(function_read),
                                      std::uint8_t(answer.values.size() * 2)};
        for (const quint16 v : answer.values) {
            pdu.push_back(std::uint8_t(v >> 8));
            pdu.push_back(std::uint8_t(v & 0xFF));
        }
        return pdu;
    }
    // A single write is answered with the request itself.
    return {std::uint8_t(function_write), std::uint8_t(request.address >> 8),
            std::uint8_t(request.address & 0xFF), std::uint8_t(request.value >> 8),
            std::uint8_t(request.value & 0xFF)};
}

quint16 rtu_crc(const std::uint8_t* bytes, std::size_t length) {
    return rtu_crc16(bytes, length);
}

bool rtu_crc_ok(const std::uint8_t* frame, std::size_t length) {
    // Anything shorter than unit, function and the two CRC bytes cannot be a frame.
    if (length < 4)
        return false;
    const quint16 crc = rtu_crc(frame, length - 2);
    // The CRC is sent low byte first.
    return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

// Functions 1 to 6 take 8 bytes: unit, function, four bytes and the CRC. Functions 15 and 16 take
// 9 fixed bytes plus the byte count at frame[6], so the caller must have at least seven bytes.
int rtu_request_length(const std::uint8_t* frame) {
    switch (frame[1]) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        return 8;
    case 15:
    case 16:
        return 9 + frame[6];
    default:
        return 0;
    }
}

std::vector<std::uint8_t> rtu_frame(int unit, const std::vector<std::uint8_t>& pdu) {
    std::vector<std::uint8_t> frame{std::uint8_t(unit)};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    // The CRC covers the unit and the PDU and is appended low byte first.
    const quint16 crc = rtu_crc(frame.data(), frame.size());
    frame.push_back(std::uint8_t(crc & 0xFF));
    frame.push_back(std::uint8_t(crc >> 8));
    return frame;
}

std::vector<SimReplyPiece> reply_pieces(const SimExchange& exchange, int unit, SimFraming framing,
                                        quint16 transaction) {
    std::vector<std::uint8_t> pdu = reply_pdu(exchange.request, exchange.answer);
    const std::optional<SimFault>& fault = exchange.reply_fault;
    const auto acting = [&fault](SimFaultAction action) {
        return fault && fault->action == action;
    };
    // Applies only to a normal read reply: an exception PDU starts with 0x83 instead. With 4 data
    // bytes, a value of 2 cuts the data to 2 bytes and sets the count to 2; a value of 10 leaves
    // the 4 bytes but sets the count to 10.
    if (acting(SimFaultAction::ByteCount) && pdu.size() >= 2 && pdu[0] == function_read) {
        pdu.resize(2 + std::min(std::size_t(fault->value), pdu.size() - 2));
        pdu[1] = std::uint8_t(fault->value);
    }
    const bool noise = acting(SimFaultAction::Noise);
    // Noise borrows OtherUnit's unit change. Under RTU it also spoils the CRC; under MBAP only the
    // unit changes.
    const int reply_unit = acting(SimFaultAction::OtherUnit) || noise ? fault->value : unit;
    std::vector<std::uint8_t> frame;
    if (framing == SimFraming::Rtu) {
        frame = rtu_frame(reply_unit, pdu);
        if (exchange.damage_crc || noise)
            frame.back() ^= 0xFF; // the CRC's high byte
    } else {
        const int protocol = acting(SimFaultAction::ProtocolId) ? fault->value : 0;
        // The MBAP length counts the unit id plus the PDU, so a 5-byte PDU gives 6.
        const int length = acting(SimFaultAction::MbapLength) ? fault->value : int(pdu.size()) + 1;
        frame = {std::uint8_t(transaction >> 8), std::uint8_t(transaction & 0xFF),
                 std::uint8_t(protocol >> 8),    std::uint8_t(protocol & 0xFF),
                 std::uint8_t(length >> 8),      std::uint8_t(length & 0xFF),
                 std::uint8_t(reply_unit)};
        frame.insert(frame.end(), pdu.begin(), pdu.end());
    }
    // With a delay, the copy is sent as a second piece after the pause. Without one, both copies
    // go in a single write.
    if (acting(SimFaultAction::RepeatReply)) {
        if (fault->delay_ms > 0)
            return {{frame, {}}, {frame, std::chrono::milliseconds(fault->delay_ms)}};
        const std::vector<std::uint8_t> copy = frame;
        frame.insert(frame.end(), copy.begin(), copy.end());
    }
    if (!acting(SimFaultAction::SplitReply))
        return {{frame, {}}};
    // A byte at a time, a millisecond apart.
    std::vector<SimReplyPiece> bytes;
    for (const std::uint8_t b : frame)
        bytes.push_back(
            {{b}, bytes.empty() ? std::chrono::milliseconds(0) : std::chrono::milliseconds(1)});
    return bytes;
}

QString trace_text(const SimRequest& request, const QString& outcome) {
    QString what;
    if (request.function == function_read)
        what = QStringLiteral("чтение %1 ×%2").arg(hex(request.address)).arg(request.value);
    else if (request.function == function_write)
        what = QStringLiteral("запись %1 = %2").arg(hex(request.address)).arg(request.value);
    else
        what = QStringLiteral("функция %1").arg(request.function);
    QString text = QStringLiteral("[%1] адрес %2: %3 → %4")
                       .arg(to_text(request.line))
                       .arg(request.unit)
                       .arg(what, outcome);
    // SimLine is compared only with ==, hence the negation. The client's settings are shown only
    // when they differ from the drive's.
    if (!(request.client_line == request.line))
        text += QStringLiteral(" (порт клиента: %1)").arg(to_text(request.client_line));
    return text;
}

bool DriveBus::trip(quint16 code, int drive) {
    std::lock_guard lock(mutex_);
    // The time is taken while the lock is held, as in reg().
    return drive_locked(drive).trip(code, Clock::now());
}

void DriveBus::advance_clock(double hours, int drive) {
    std::lock_guard lock(mutex_);
    drive_locked(drive).advance_clock(hours, Clock::now());
}
