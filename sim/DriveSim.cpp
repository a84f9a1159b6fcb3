#include "DriveSim.h"

#include "MotorModel.h"
#include "QmrSimRegisters.h"
#include "model/DriveRegisters.h"
#include "model/ParamExchange.h"

#include <modbus/modbus.h>

#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int status_register = drive_register::status;
constexpr int live_first = drive_register::live_values;
constexpr int live_count = drive_register::live_value_count;
constexpr int run_register = drive_register::run_command;
constexpr int reset_arm_register = drive_register::reset_step1;
constexpr int reset_register = drive_register::reset_step2;
constexpr int pd00 = 0xFD00;
constexpr int pd01 = 0xFD01;
constexpr int pd02 = 0xFD02;

// The line format PD01 selects, in the drive's own terms.
std::optional<SimLine> pd01_format(quint16 value) {
    const auto format = format_for_pd01(value);
    if (!format)
        return std::nullopt;
    return SimLine{0, parity_letter(format->parity),
                   format->stop_bits == SerialStopBits::Two ? 2 : 1};
}

constexpr SimLine factory_line{9600, 'N', 1};
constexpr std::size_t max_logged_requests = 100'000;
constexpr int factory_address = 1;

// A pty never receives a break, so ignoring breaks changes nothing on it.
constexpr tcflag_t marker = IGNBRK;

// While no client holds the pty the master reports a hang-up at once on every poll; this is
// how often the drive looks again whether a client has opened it.
constexpr auto idle_recheck = std::chrono::milliseconds(20);

struct SpeedName {
    speed_t speed;
    int baud;
};
constexpr SpeedName speeds[] = {
    {B300, 300},     {B600, 600},       {B1200, 1200},     {B2400, 2400},
    {B4800, 4800},   {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
};

int baud_of(speed_t speed) {
    for (const SpeedName& s : speeds)
        if (s.speed == speed)
            return s.baud;
    return 0;
}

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

// The line settings the client set on the slave side, as the master sees them. The pty
// driver clears PARENB, so parity shows only in INPCK and PARODD.
struct ClientSettings {
    SimLine line;
    bool eight_bits = false;
};

ClientSettings client_settings(const termios& t) {
    ClientSettings c;
    c.line.baud = baud_of(cfgetospeed(&t));
    c.line.parity = (t.c_iflag & INPCK) ? ((t.c_cflag & PARODD) ? 'O' : 'E') : 'N';
    c.line.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
    c.eight_bits = (t.c_cflag & CSIZE) == CS8;
    return c;
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

[[noreturn]] void fail(const QString& what, int err) {
    throw std::runtime_error(QStringLiteral("%1: %2")
                                 .arg(what, QString::fromLocal8Bit(std::strerror(err)))
                                 .toStdString());
}

// Owns one descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A libmodbus context that works on a descriptor we own: it is never connected, so it must
// never be closed either (modbus_close would also restore terminal settings); it is only
// freed.
struct ContextFree {
    void operator()(modbus_t* ctx) const {
        modbus_set_socket(ctx, -1);
        modbus_free(ctx);
    }
};
using Context = std::unique_ptr<modbus_t, ContextFree>;

struct MappingFree {
    void operator()(modbus_mapping_t* mapping) const { modbus_mapping_free(mapping); }
};

std::pair<Fd, Fd> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        fail(QStringLiteral("pipe"), errno);
    return {Fd(ends[0]), Fd(ends[1])};
}

QString hex(int address) {
    return QStringLiteral("0x") + QString::number(address, 16).toUpper().rightJustified(4, u'0');
}

// Length of a request frame from its first bytes, as libmodbus reckons it; 0 when the
// function has no fixed layout.
int request_length(const std::uint8_t* frame) {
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

bool crc_ok(const std::uint8_t* frame, int length) {
    if (length < 4)
        return false;
    quint16 crc = 0xFFFF;
    for (int i = 0; i < length - 2; ++i) {
        crc ^= frame[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

// One drive on the line: its registers, line settings, motor and reset state.
struct SimDrive {
    std::map<int, SimRegister> bank;
    std::map<int, quint16> factory;
    std::map<int, quint16> pinned; // live registers set by hand
    // Moved on to the present by every look at it, reads included.
    mutable MotorModel motor;
    SimLine line;
    int address = 1;
    bool reset_armed = false;

    MotorParams motor_params() const;
    std::optional<quint16> read(int reg, Clock::time_point now) const;
    // Returns 0 or the exception code; `note` gets what changed for the trace.
    int write(int reg, quint16 value, std::optional<quint16> clamp, QString& note,
              Clock::time_point now);
};

} // namespace

QString to_text(const SimLine& line) {
    return QStringLiteral("%1 %2 %3")
        .arg(line.baud)
        .arg(QLatin1Char(line.parity))
        .arg(line.stop_bits);
}

std::chrono::microseconds DriveSim::wire_time(const SimLine& line, int request_bytes,
                                              int reply_bytes) {
    const int bits = 1 + 8 + (line.parity == 'N' ? 0 : 1) + line.stop_bits;
    const double characters = request_bytes + reply_bytes + 2 * 3.5;
    return std::chrono::microseconds(
        std::llround(characters * bits * 1e6 / std::max(line.baud, 1)));
}

struct DriveSim::Impl {
    // What the drive decided to do with one request.
    struct Decision {
        enum class Reply { None, Normal, Exception } reply = Reply::None;
        int exception = 0;
        std::vector<quint16> values; // function 3
        bool damage_crc = false;
        Clock::duration delay{};
        SimLine line_before;
        QString note; // for the trace
    };
    struct ActiveFault {
        Fault fault;
        int seen = 0;
    };

    explicit Impl(Options o);

    // Everything below `mutex` is shared with the caller's thread.
    const Options options;
    mutable std::mutex mutex;
    std::condition_variable unplugged;
    std::vector<SimDrive> drives; // never empty
    std::vector<Request> log;
    std::vector<ActiveFault> faults;
    bool unplug_requested = false;
    QString slave_name;
    Fd master; // the serving thread's alone while it runs

    std::thread thread;
    std::atomic<bool> stopping{false};
    Fd wake_read;
    Fd wake_write;
    Fd capture_read;
    Fd capture_write;
    termios raw_settings{};
    std::optional<termios> hung_up_with; // settings seen at the last hang-up check
    Context receiver;                    // reads requests from the master
    Context framer;                      // builds replies into the capture pipe
    std::unique_ptr<modbus_mapping_t, MappingFree> mapping;
    Clock::time_point line_free_at{}; // paced line: end of the last reply's silence

    // Runs on the caller's thread.
    void open_pty();
    void close_pty_locked();
    void remove_link() const;
    void wake() const;
    const SimDrive& drive_locked(int index) const;
    SimDrive& drive_locked(int index) {
        return const_cast<SimDrive&>(std::as_const(*this).drive_locked(index));
    }

    // Runs on the serving thread.
    void run();
    bool wait_for_wake(Clock::duration timeout);
    void after_hangup();
    void renew_receiver();
    void serve_frame();
    std::optional<Fault> take_fault_locked(const Request& request);
    Decision decide_locked(SimDrive& drive, const Request& request,
                           const std::optional<Fault>& fired, Clock::time_point now);
    std::vector<std::uint8_t> build_reply(const Decision& decision, const std::uint8_t* frame,
                                          int length);
    void send(const std::vector<std::uint8_t>& bytes);
    bool send_at_line_pace(const std::vector<std::uint8_t>& reply, const Decision& decision,
                           Clock::time_point received, int request_length);
    bool wait_for_wake_until(Clock::time_point deadline);
    void trace(const Request& request, const QString& outcome) const;
};

DriveSim::Impl::Impl(Options o) : options(std::move(o)) {
    std::tie(wake_read, wake_write) = make_pipe();
    std::tie(capture_read, capture_write) = make_pipe();
    const std::vector<SimRegister> regs =
        options.registers ? *options.registers : qmr_sim_registers();
    std::vector<int> addresses{options.address};
    addresses.insert(addresses.end(), options.more_addresses.begin(), options.more_addresses.end());
    for (const int unit : addresses) {
        SimDrive& drive = drives.emplace_back();
        for (const SimRegister& r : regs) {
            drive.bank[r.address] = r;
            if (r.writable)
                drive.factory[r.address] = r.factory_value.value_or(r.value);
        }
        drive.line = options.line;
        drive.address = unit;
        // A drive holding the QMR table says in its communication parameters what it starts
        // with, where their tables can; a bank given by the caller is served exactly as given.
        if (!options.registers) {
            auto& bank = drive.bank;
            for (quint16 i = 0; baud_for_pd00(i); ++i)
                if (baud_for_pd00(i) == drive.line.baud)
                    bank.at(pd00).value = i;
            for (quint16 i = 0; const auto format = pd01_format(i); ++i)
                if (format->parity == drive.line.parity &&
                    format->stop_bits == drive.line.stop_bits)
                    bank.at(pd01).value = i;
            bank.at(pd02).value = quint16(unit);
        }
    }

    // libmodbus builds every reply; it writes it into a pipe so that the drive decides when
    // (and whether intact) the bytes go on the line.
    framer.reset(modbus_new_rtu("/dev/null", 9600, 'N', 8, 1));
    mapping.reset(modbus_mapping_new_start_address(0, 0, 0, 0, 0, 0x10000, 0, 0));
    if (!framer || !mapping)
        fail(QStringLiteral("libmodbus"), errno);
    modbus_set_socket(framer.get(), capture_write.get());
}

void DriveSim::Impl::open_pty() {
    Fd pty(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    const int fd = pty.get();
    if (fd < 0)
        fail(QStringLiteral("posix_openpt"), errno);
    char name[128];
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0)
        fail(QStringLiteral("pty"), errno);
    // Raw from the start: a client's modbus_close restores what it found at connect, and a
    // cooked pty would echo every request back. cfmakeraw leaves VMIN at 1, which no libmodbus
    // client asks for, so a client's settings always change something (see after_hangup).
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    if (::tcsetattr(fd, TCSANOW, &t) != 0 || ::tcgetattr(fd, &raw_settings) != 0)
        fail(QStringLiteral("tcsetattr"), errno);

    if (!options.link.isEmpty()) {
        const QByteArray link = options.link.toLocal8Bit();
        struct stat st {};
        if (::lstat(link.constData(), &st) == 0) {
            if (!S_ISLNK(st.st_mode))
                throw std::runtime_error(
                    QStringLiteral("%1 exists and is not a link").arg(options.link).toStdString());
            ::unlink(link.constData()); // left by an earlier run
        }
        if (::symlink(name, link.constData()) != 0)
            fail(QStringLiteral("symlink %1").arg(options.link), errno);
    }

    std::lock_guard lock(mutex);
    master = std::move(pty);
    slave_name = QString::fromLocal8Bit(name);
}

void DriveSim::Impl::remove_link() const {
    if (options.link.isEmpty())
        return;
    const QByteArray link = options.link.toLocal8Bit();
    struct stat st {};
    if (::lstat(link.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        ::unlink(link.constData());
}

void DriveSim::Impl::close_pty_locked() {
    receiver.reset();
    master.reset();
    remove_link();
}

void DriveSim::Impl::wake() const {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(wake_write.get(), &byte, 1);
}

bool DriveSim::Impl::wait_for_wake(Clock::duration timeout) {
    pollfd p{wake_read.get(), POLLIN, 0};
    const int ms = timeout == Clock::duration::max()
                       ? -1
                       : int(std::chrono::ceil<std::chrono::milliseconds>(timeout).count());
    if (::poll(&p, 1, ms) > 0) {
        char buf[64];
        while (::read(wake_read.get(), buf, sizeof buf) > 0) {
        }
        return true;
    }
    return false;
}

void DriveSim::Impl::renew_receiver() {
    // libmodbus's RTU slave takes the frame after one addressed to another unit for that
    // unit's reply and swallows it, whatever it is; a fresh context expects a request again.
    const QByteArray name = slave_name.toLocal8Bit();
    receiver.reset(modbus_new_rtu(name.constData(), 9600, 'N', 8, 1));
    if (!receiver)
        return;
    modbus_set_socket(receiver.get(), master.get());
    modbus_set_slave(receiver.get(), drives.front().address);
    // A frame arrives on a pty in one piece; these only bound a wait on a broken one.
    modbus_set_indication_timeout(receiver.get(), 0, 100000);
    modbus_set_byte_timeout(receiver.get(), 0, 100000);
}

void DriveSim::Impl::run() {
    while (!stopping) {
        {
            std::lock_guard lock(mutex);
            if (unplug_requested) {
                close_pty_locked();
                unplug_requested = false;
                unplugged.notify_all();
            }
        }
        if (master.get() < 0) {
            wait_for_wake(Clock::duration::max());
            continue;
        }
        if (!receiver)
            renew_receiver();

        pollfd fds[2] = {{wake_read.get(), POLLIN, 0}, {master.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[0].revents != 0) {
            wait_for_wake(Clock::duration::zero());
            continue;
        }
        if (fds[1].revents & POLLIN) {
            hung_up_with.reset();
            serve_frame();
        } else if (fds[1].revents & (POLLHUP | POLLERR)) {
            after_hangup();
            wait_for_wake(idle_recheck);
        } else {
            hung_up_with.reset();
        }
    }
}

void DriveSim::Impl::after_hangup() {
    // No client holds the pty. One that set parity and left without restoring what it found
    // (and without a request, which would have marked the settings) leaves the pty exactly
    // as the next such client will ask for, minus PARENB; that client's tcsetattr then fails
    // with EINVAL. Put the raw settings back, but only when they were found twice in a row
    // with nobody holding the pty: a client that is opening it right now must not have its
    // settings overwritten.
    termios now{};
    if (::tcgetattr(master.get(), &now) != 0)
        return;
    const bool trap = (now.c_iflag & INPCK) && !(now.c_iflag & marker);
    if (trap && hung_up_with && same_settings(now, *hung_up_with)) {
        ::tcsetattr(master.get(), TCSANOW, &raw_settings);
        hung_up_with.reset();
        return;
    }
    hung_up_with = now;
}

void DriveSim::Impl::serve_frame() {
    std::uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH] = {};
    const int length = modbus_receive(receiver.get(), frame);
    const int err = errno;
    const Clock::time_point received = Clock::now();

    termios t{};
    ::tcgetattr(master.get(), &t);
    const ClientSettings client = client_settings(t);
    if (!(t.c_iflag & marker)) {
        // Mark the client's settings with a flag no libmodbus client sets and a pty ignores,
        // so that they can never equal what a client asks for next (see after_hangup). The
        // client is waiting for its reply now and does not touch them meanwhile.
        t.c_iflag |= marker;
        ::tcsetattr(master.get(), TCSANOW, &t);
    }

    if (length < 0) {
        // A broken frame (CRC, length) or a read on a pty nobody holds; drop what is left so
        // that the next request starts clean.
        if (err != EIO && err != ECONNRESET) {
            modbus_flush(receiver.get());
            if (options.verbose)
                std::fprintf(stderr, "%s\n",
                             qPrintable(QStringLiteral("[%1] кадр отброшен: %2")
                                            .arg(to_text(client.line),
                                                 QString::fromLocal8Bit(modbus_strerror(err)))));
        }
        return;
    }

    // libmodbus passes on only frames to the first drive's address (and broadcasts); a frame
    // to any other address comes back empty and is checked here.
    const bool other_unit = length == 0;
    const int frame_length = other_unit ? request_length(frame) : length;
    const bool intact = !other_unit || crc_ok(frame, frame_length);

    Request request;
    request.unit = frame[0];
    request.function = frame[1];
    request.address = (frame[2] << 8) | frame[3];
    request.value = (frame[4] << 8) | frame[5];
    request.client_line = client.line;

    Decision decision;
    int first_unit = 0;
    {
        std::lock_guard lock(mutex);
        request.line = drives.front().line;
        const bool broadcast = request.unit == MODBUS_BROADCAST_ADDRESS;
        // The drive at this address that talks at the sender's settings hears the request;
        // a broadcast is heard by every drive at those settings.
        std::vector<int> hearing;
        bool addressed = false;
        for (std::size_t i = 0; i < drives.size() && intact; ++i) {
            if (!broadcast && drives[i].address != request.unit)
                continue;
            if (!addressed)
                request.line = drives[i].line;
            addressed = true;
            if (client.eight_bits && client.line == drives[i].line &&
                (broadcast || hearing.empty()))
                hearing.push_back(int(i));
        }
        if (!intact)
            decision.note = QStringLiteral("без ответа: испорченный кадр");
        else if (!addressed)
            decision.note = QStringLiteral("без ответа: адрес другого устройства");
        else if (hearing.empty())
            decision.note = QStringLiteral("без ответа: другие настройки линии");
        else {
            request.drive = hearing.front();
            request.line = drives[std::size_t(request.drive)].line;
            const std::optional<Fault> fired = take_fault_locked(request);
            for (const int i : hearing) {
                Decision d = decide_locked(drives[std::size_t(i)], request, fired, received);
                if (i == request.drive)
                    decision = std::move(d);
            }
        }
        request.answered = decision.reply != Decision::Reply::None;
        // A simulator left running for days with a polling tool must not grow without end;
        // tests read far fewer requests than this.
        if (log.size() >= max_logged_requests)
            log.erase(log.begin(), log.begin() + max_logged_requests / 2);
        log.push_back(request);
        first_unit = drives.front().address;
    }
    if (other_unit)
        renew_receiver();
    else
        modbus_set_slave(receiver.get(), first_unit); // PD02 or a reset may have changed it
    if (decision.reply == Decision::Reply::None) {
        trace(request, decision.note);
        return;
    }

    std::vector<std::uint8_t> reply = build_reply(decision, frame, frame_length);
    if (decision.damage_crc && !reply.empty())
        reply.back() ^= 0xFF; // the CRC's high byte
    if (options.wire_time) {
        if (!send_at_line_pace(reply, decision, received, frame_length))
            return;
        trace(request, decision.note);
        return;
    }
    const Clock::duration hold = decision.delay;
    if (hold > Clock::duration::zero()) {
        const Clock::duration left = received + hold - Clock::now();
        if (left > Clock::duration::zero() && wait_for_wake(left)) {
            // stop() or unplug(): the line is going away; let the main loop see the wake.
            wake();
            return;
        }
    }
    send(reply);
    trace(request, decision.note);
}

bool DriveSim::Impl::send_at_line_pace(const std::vector<std::uint8_t>& reply,
                                       const Decision& decision, Clock::time_point received,
                                       int request_length) {
    // The request goes out once the line is free, the drive keeps 3.5 characters of silence
    // (and any delay of its own), then its reply comes a character at a time, each one in
    // when its stop bits are; the line is free again 3.5 characters later. A client that gives
    // up on a silent drive early, or reads a reply as it comes, gains what it would on a real
    // line.
    const std::chrono::duration<double, std::micro> character =
        wire_time(decision.line_before, 1, 0) - wire_time(decision.line_before, 0, 0);
    const auto characters = [&character](double n) {
        return std::chrono::duration_cast<Clock::duration>(n * character);
    };
    const Clock::time_point start = std::max(received, line_free_at);
    const Clock::time_point first = start + characters(request_length + 3.5) + decision.delay;
    for (std::size_t i = 0; i < reply.size(); ++i) {
        if (wait_for_wake_until(first + characters(double(i + 1)))) {
            wake(); // stop() or unplug(): let the main loop see it
            return false;
        }
        send({reply[i]});
    }
    line_free_at = first + characters(double(reply.size()) + 3.5);
    return true;
}

bool DriveSim::Impl::wait_for_wake_until(Clock::time_point deadline) {
    pollfd p{wake_read.get(), POLLIN, 0};
    for (Clock::duration left = deadline - Clock::now(); left > Clock::duration::zero();
         left = deadline - Clock::now()) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
        if (::ppoll(&p, 1, &timeout, nullptr) > 0) {
            char buf[64];
            while (::read(wake_read.get(), buf, sizeof buf) > 0) {
            }
            return true;
        }
    }
    return false;
}

void DriveSim::Impl::send(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master.get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{master.get(), POLLOUT, 0};
            if (::poll(&p, 1, 100) <= 0)
                return; // nobody reads the line
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return; // the client has gone; the reply is lost as on a real line
        }
    }
}

std::vector<std::uint8_t> DriveSim::Impl::build_reply(const Decision& decision,
                                                      const std::uint8_t* frame, int length) {
    if (decision.reply == Decision::Reply::Exception) {
        modbus_reply_exception(framer.get(), frame, unsigned(decision.exception));
    } else {
        if (frame[1] == MODBUS_FC_READ_HOLDING_REGISTERS) {
            const int first = (frame[2] << 8) | frame[3];
            for (std::size_t i = 0; i < decision.values.size(); ++i)
                mapping->tab_registers[std::size_t(first) + i] = decision.values[i];
        }
        // Function 6 is answered with the request itself.
        modbus_reply(framer.get(), frame, length, mapping.get());
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[MODBUS_RTU_MAX_ADU_LENGTH];
    ssize_t n;
    while ((n = ::read(capture_read.get(), buf, sizeof buf)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    return bytes;
}

// Fault injection: every fault counts the request; the first one that is due and matches
// acts.
std::optional<DriveSim::Fault> DriveSim::Impl::take_fault_locked(const Request& request) {
    const int function = request.function;
    const int first = request.address;
    const int count = function == MODBUS_FC_READ_HOLDING_REGISTERS ? request.value : 1;
    std::optional<Fault> fired;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        const Fault& f = it->fault;
        ++it->seen;
        if (fired)
            continue;
        const bool due = f.nth == 0 || it->seen == f.nth || (!f.once && it->seen > f.nth);
        const bool matches =
            (f.function == 0 || f.function == function) &&
            (f.action != FaultAction::ClampWrite || function == MODBUS_FC_WRITE_SINGLE_REGISTER) &&
            (f.address < 0 || (f.address >= first && f.address < first + count));
        if (!due || !matches)
            continue;
        fired = f;
        if (f.once)
            it->seen = -1; // removed below
    }
    std::erase_if(faults, [](const ActiveFault& a) { return a.seen == -1; });
    return fired;
}

DriveSim::Impl::Decision DriveSim::Impl::decide_locked(SimDrive& drive, const Request& request,
                                                       const std::optional<Fault>& fired,
                                                       Clock::time_point now) {
    Decision d;
    d.line_before = drive.line;
    d.delay = std::chrono::milliseconds(options.reply_delay_ms);
    const int function = request.function;
    const int first = request.address;
    const int count = function == MODBUS_FC_READ_HOLDING_REGISTERS ? request.value : 1;

    std::optional<quint16> clamp;
    if (fired) {
        switch (fired->action) {
        case FaultAction::NoReply:
            d.note = QStringLiteral("без ответа (сбой по заданию)");
            return d;
        case FaultAction::Exception:
            d.reply = Decision::Reply::Exception;
            d.exception = fired->value;
            d.note = QStringLiteral("исключение %1 (сбой по заданию)").arg(fired->value);
            return d;
        case FaultAction::LateReply:
            d.delay = std::chrono::milliseconds(fired->delay_ms);
            break;
        case FaultAction::BadCrc:
            d.damage_crc = true;
            break;
        case FaultAction::ClampWrite:
            clamp = quint16(fired->value);
            break;
        }
    }

    const auto exception = [&d](int code) {
        d.reply = Decision::Reply::Exception;
        d.exception = code;
        d.values.clear();
        d.note = QStringLiteral("исключение %1").arg(code);
    };

    switch (function) {
    case MODBUS_FC_READ_HOLDING_REGISTERS: {
        if (options.single_reads_only && count > 1) {
            exception(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
            break;
        }
        if (count < 1 || count > MODBUS_MAX_READ_REGISTERS || first + count > 0x10000) {
            exception(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
            break;
        }
        d.reply = Decision::Reply::Normal;
        for (int reg = first; reg < first + count; ++reg) {
            const std::optional<quint16> value = drive.read(reg, now);
            if (!value) {
                exception(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
                break;
            }
            d.values.push_back(*value);
        }
        if (d.reply == Decision::Reply::Normal) {
            QStringList shown;
            for (const quint16 v : d.values)
                shown << QString::number(v);
            d.note = QStringLiteral("ответ ") + shown.join(u' ');
        }
        break;
    }
    case MODBUS_FC_WRITE_SINGLE_REGISTER: {
        const int code = drive.write(first, quint16(request.value), clamp, d.note, now);
        if (code != 0) {
            exception(code);
        } else {
            d.reply = Decision::Reply::Normal;
            d.note = QStringLiteral("ответ") + d.note;
        }
        break;
    }
    default:
        exception(MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
        break;
    }

    if (d.damage_crc)
        d.note += QStringLiteral(", испорченная CRC (сбой по заданию)");
    if (fired && fired->action == FaultAction::LateReply)
        d.note += QStringLiteral(", с опозданием на %1 мс (сбой по заданию)").arg(fired->delay_ms);
    // A broadcast is carried out and never answered.
    if (request.unit == MODBUS_BROADCAST_ADDRESS && d.reply != Decision::Reply::None) {
        d.reply = Decision::Reply::None;
        d.note = QStringLiteral("общий запрос, без ответа");
    }
    return d;
}

// Returns 0 or the exception code. Changes of line settings take effect at once for the
// drive's bookkeeping; the reply itself still goes out as decided at the old settings.
int SimDrive::write(int reg, quint16 value, std::optional<quint16> clamp, QString& note,
                    Clock::time_point now) {
    if (reg == run_register) {
        if (value != 1 && value != 2 && value != 6)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        reset_armed = false;
        motor.command(value, now, motor_params());
        return 0;
    }
    if (reg == reset_arm_register) {
        if (value != 0)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        reset_armed = true;
        return 0;
    }
    if (reg == reset_register) {
        if (value != 1 || !reset_armed)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        reset_armed = false;
        for (auto& [addr, r] : bank)
            if (r.writable)
                r.value = factory.at(addr);
        motor.halt(now);
        line = factory_line;
        address = factory_address;
        note = QStringLiteral("; заводские настройки, линия %1, адрес %2")
                   .arg(to_text(line))
                   .arg(address);
        return 0;
    }

    const auto it = bank.find(reg);
    if (it == bank.end() || !it->second.writable)
        return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    SimRegister& r = it->second;
    if (!in_limits(r, value))
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    reset_armed = false;
    motor.advance(now, motor_params()); // ramp parameters change from here on
    r.value = clamp.value_or(value);
    if (clamp)
        note = QStringLiteral(", сохранено %1 (сбой по заданию)").arg(*clamp);

    if (const auto baud = baud_for_pd00(r.value); reg == pd00 && baud) {
        line.baud = *baud;
        note += QStringLiteral("; линия теперь %1").arg(to_text(line));
    } else if (const auto format = pd01_format(r.value); reg == pd01 && format) {
        line.parity = format->parity;
        line.stop_bits = format->stop_bits;
        note += QStringLiteral("; линия теперь %1").arg(to_text(line));
    } else if (reg == pd02) {
        address = r.value;
        note += QStringLiteral("; адрес теперь %1").arg(address);
    }
    return 0;
}

MotorParams SimDrive::motor_params() const {
    MotorParams p;
    const auto take = [this](int reg, int& slot) {
        if (const auto it = bank.find(reg); it != bank.end())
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

std::optional<quint16> SimDrive::read(int reg, Clock::time_point now) const {
    if (const auto it = bank.find(reg); it != bank.end())
        return it->second.value;
    if (const auto it = pinned.find(reg); it != pinned.end())
        return it->second;
    if (reg == status_register || (reg >= live_first && reg < live_first + live_count)) {
        const MotorParams params = motor_params();
        motor.advance(now, params);
        if (reg == status_register)
            return quint16(motor.status());
        return motor.live(params)[std::size_t(reg - live_first)];
    }
    return std::nullopt;
}

void DriveSim::Impl::trace(const Request& request, const QString& outcome) const {
    if (!options.verbose)
        return;
    QString what;
    if (request.function == MODBUS_FC_READ_HOLDING_REGISTERS)
        what = QStringLiteral("чтение %1 ×%2").arg(hex(request.address)).arg(request.value);
    else if (request.function == MODBUS_FC_WRITE_SINGLE_REGISTER)
        what = QStringLiteral("запись %1 = %2").arg(hex(request.address)).arg(request.value);
    else
        what = QStringLiteral("функция %1").arg(request.function);
    QString text = QStringLiteral("[%1] адрес %2: %3 → %4")
                       .arg(to_text(request.line))
                       .arg(request.unit)
                       .arg(what, outcome);
    if (!(request.client_line == request.line))
        text += QStringLiteral(" (порт клиента: %1)").arg(to_text(request.client_line));
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

DriveSim::DriveSim(Options options) : d(std::make_unique<Impl>(std::move(options))) {}

DriveSim::~DriveSim() {
    stop();
}

void DriveSim::start() {
    if (plugged() && d->thread.joinable())
        return;
    stop(); // after unplug() the thread idles without a pty
    d->open_pty();
    d->stopping = false;
    d->thread = std::thread([this] { d->run(); });
}

void DriveSim::stop() {
    if (d->thread.joinable()) {
        d->stopping = true;
        d->wake();
        d->thread.join();
    }
    std::lock_guard lock(d->mutex);
    d->unplug_requested = false;
    d->close_pty_locked();
}

void DriveSim::unplug() {
    std::unique_lock lock(d->mutex);
    if (!d->thread.joinable()) {
        d->close_pty_locked();
        return;
    }
    d->unplug_requested = true;
    d->wake();
    d->unplugged.wait(lock, [this] { return !d->unplug_requested; });
}

QString DriveSim::port() const {
    std::lock_guard lock(d->mutex);
    return d->options.link.isEmpty() ? d->slave_name : d->options.link;
}

QString DriveSim::pty_path() const {
    std::lock_guard lock(d->mutex);
    return d->slave_name;
}

bool DriveSim::plugged() const {
    std::lock_guard lock(d->mutex);
    return d->master.get() >= 0;
}

const SimDrive& DriveSim::Impl::drive_locked(int index) const {
    if (index < 0 || std::size_t(index) >= drives.size())
        throw std::out_of_range("no drive " + std::to_string(index) + " on the line");
    return drives[std::size_t(index)];
}

quint16 DriveSim::reg(int address, int drive) const {
    std::lock_guard lock(d->mutex);
    const std::optional<quint16> value = d->drive_locked(drive).read(address, Clock::now());
    if (!value)
        throw std::out_of_range("the drive has no register " + hex(address).toStdString());
    return *value;
}

void DriveSim::set_reg(int address, quint16 value, int drive) {
    std::lock_guard lock(d->mutex);
    SimDrive& one = d->drive_locked(drive);
    if (const auto it = one.bank.find(address); it != one.bank.end()) {
        it->second.value = value;
        return;
    }
    if (address == status_register ||
        (address >= live_first && address < live_first + live_count)) {
        one.pinned[address] = value;
        return;
    }
    throw std::out_of_range("the drive has no register " + hex(address).toStdString());
}

SimLine DriveSim::line(int drive) const {
    std::lock_guard lock(d->mutex);
    return d->drive_locked(drive).line;
}

int DriveSim::unit_address(int drive) const {
    std::lock_guard lock(d->mutex);
    return d->drive_locked(drive).address;
}

int DriveSim::drive_count() const {
    std::lock_guard lock(d->mutex);
    return int(d->drives.size());
}

std::vector<DriveSim::Request> DriveSim::requests() const {
    std::lock_guard lock(d->mutex);
    return d->log;
}

void DriveSim::clear_requests() {
    std::lock_guard lock(d->mutex);
    d->log.clear();
}

void DriveSim::add_fault(const Fault& fault) {
    if (fault.action == FaultAction::Exception &&
        (fault.value < 1 || fault.value >= MODBUS_EXCEPTION_MAX))
        throw std::invalid_argument("a Modbus exception code is 1..11");
    std::lock_guard lock(d->mutex);
    d->faults.push_back({fault, 0});
}

void DriveSim::clear_faults() {
    std::lock_guard lock(d->mutex);
    d->faults.clear();
}
