#include "PtyTransport.h"

#include "DriveBus.h"
#include "SimIo.h"

#include <modbus/modbus.h>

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
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A pty never receives a break, so ignoring breaks changes nothing on it.
constexpr tcflag_t marker = IGNBRK;

// While no client holds the pty the master reports a hang-up at once on every poll; this is
// how often the line looks again whether a client has opened it.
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

} // namespace

struct PtyTransport::Impl {
    Impl(DriveBus& b, Options o) : bus(b), options(std::move(o)) {}

    DriveBus& bus;
    const Options options;

    // Shared with the caller's thread.
    mutable std::mutex mutex;
    std::condition_variable unplugged;
    bool unplug_requested = false;
    QString slave_name;
    Fd master; // the serving thread's alone while it runs

    std::thread thread;
    std::atomic<bool> stopping{false};
    WakePipe waker;
    termios raw_settings{};
    std::optional<termios> hung_up_with; // settings seen at the last hang-up check
    Context receiver;                    // reads requests from the master
    Clock::time_point line_free_at{};    // paced line: end of the last reply's silence

    // Runs on the caller's thread.
    void open_pty();
    void close_pty_locked();
    void remove_link() const;

    // Runs on the serving thread.
    void run();
    void after_hangup();
    void renew_receiver();
    void serve_frame();
    void send(const std::vector<std::uint8_t>& bytes) const;
    bool send_at_line_pace(const std::vector<std::uint8_t>& reply, const SimExchange& exchange,
                           Clock::time_point received, int request_length);
    void trace(const SimRequest& request, const QString& outcome) const {
        if (options.verbose)
            std::fprintf(stderr, "%s\n", qPrintable(trace_text(request, outcome)));
    }
};

void PtyTransport::Impl::open_pty() {
    Fd pty(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    const int fd = pty.get();
    if (fd < 0)
        fail_io(QStringLiteral("posix_openpt"), errno);
    char name[128];
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0)
        fail_io(QStringLiteral("pty"), errno);
    // Raw from the start: a client's modbus_close restores what it found at connect, and a
    // cooked pty would echo every request back. cfmakeraw leaves VMIN at 1, which no libmodbus
    // client asks for, so a client's settings always change something (see after_hangup).
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    if (::tcsetattr(fd, TCSANOW, &t) != 0 || ::tcgetattr(fd, &raw_settings) != 0)
        fail_io(QStringLiteral("tcsetattr"), errno);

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
            fail_io(QStringLiteral("symlink %1").arg(options.link), errno);
    }

    std::lock_guard lock(mutex);
    master = std::move(pty);
    slave_name = QString::fromLocal8Bit(name);
}

void PtyTransport::Impl::remove_link() const {
    if (options.link.isEmpty())
        return;
    const QByteArray link = options.link.toLocal8Bit();
    struct stat st {};
    if (::lstat(link.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        ::unlink(link.constData());
}

void PtyTransport::Impl::close_pty_locked() {
    receiver.reset();
    master.reset();
    remove_link();
}

void PtyTransport::Impl::renew_receiver() {
    // libmodbus's RTU slave takes the frame after one addressed to another unit for that
    // unit's reply and swallows it, whatever it is; a fresh context expects a request again.
    const QByteArray name = slave_name.toLocal8Bit();
    receiver.reset(modbus_new_rtu(name.constData(), 9600, 'N', 8, 1));
    if (!receiver)
        return;
    modbus_set_socket(receiver.get(), master.get());
    modbus_set_slave(receiver.get(), bus.first_address());
    // A frame arrives on a pty in one piece; these only bound a wait on a broken one.
    modbus_set_indication_timeout(receiver.get(), 0, 100000);
    modbus_set_byte_timeout(receiver.get(), 0, 100000);
}

void PtyTransport::Impl::run() {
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
            waker.wait(Clock::duration::max());
            continue;
        }
        if (!receiver)
            renew_receiver();

        pollfd fds[2] = {{waker.fd(), POLLIN, 0}, {master.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[0].revents != 0) {
            waker.wait(Clock::duration::zero());
            continue;
        }
        if (fds[1].revents & POLLIN) {
            hung_up_with.reset();
            serve_frame();
        } else if (fds[1].revents & (POLLHUP | POLLERR)) {
            after_hangup();
            waker.wait(idle_recheck);
        } else {
            hung_up_with.reset();
        }
    }
}

void PtyTransport::Impl::after_hangup() {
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

void PtyTransport::Impl::serve_frame() {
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
    const int frame_length = other_unit ? rtu_request_length(frame) : length;
    const bool intact = !other_unit || rtu_crc_ok(frame, std::size_t(frame_length));

    const SimExchange exchange =
        bus.serve(frame[0], frame[1], (frame[2] << 8) | frame[3], (frame[4] << 8) | frame[5],
                  client.line, client.eight_bits, intact, received);
    if (other_unit)
        renew_receiver();
    else
        modbus_set_slave(receiver.get(), bus.first_address()); // PD02 or a reset may change it
    const SimAnswer& answer = exchange.answer;
    if (exchange.hangup) {
        trace(exchange.request, answer.note);
        std::lock_guard lock(mutex);
        close_pty_locked();
        return;
    }
    if (answer.reply == SimAnswer::Reply::None) {
        trace(exchange.request, answer.note);
        return;
    }

    const std::vector<SimReplyPiece> pieces = reply_pieces(exchange, frame[0], SimFraming::Rtu);
    if (options.wire_time) {
        std::vector<std::uint8_t> reply;
        for (const SimReplyPiece& piece : pieces)
            reply.insert(reply.end(), piece.bytes.begin(), piece.bytes.end());
        if (!send_at_line_pace(reply, exchange, received, frame_length))
            return;
        trace(exchange.request, answer.note);
        return;
    }
    const Clock::duration hold = exchange.delay;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Clock::duration wait = i == 0 ? hold : pieces[i].pause;
        if (wait > Clock::duration::zero() &&
            waker.wait_until((i == 0 ? received : Clock::now()) + wait)) {
            // stop() or unplug(): the line is going away; let the main loop see the wake.
            waker.wake();
            return;
        }
        send(pieces[i].bytes);
    }
    trace(exchange.request, answer.note);
}

bool PtyTransport::Impl::send_at_line_pace(const std::vector<std::uint8_t>& reply,
                                           const SimExchange& exchange, Clock::time_point received,
                                           int request_length) {
    // The request goes out once the line is free, the drive keeps 3.5 characters of silence
    // (and any delay of its own), then its reply comes a character at a time, each one in
    // when its stop bits are; the line is free again 3.5 characters later. A client that gives
    // up on a silent drive early, or reads a reply as it comes, gains what it would on a real
    // line.
    const std::chrono::duration<double, std::micro> character =
        line_wire_time(exchange.line_before, 1, 0) - line_wire_time(exchange.line_before, 0, 0);
    const auto characters = [&character](double n) {
        return std::chrono::duration_cast<Clock::duration>(n * character);
    };
    const Clock::time_point start = std::max(received, line_free_at);
    const Clock::time_point first = start + characters(request_length + 3.5) + exchange.delay;
    for (std::size_t i = 0; i < reply.size(); ++i) {
        if (waker.wait_until(first + characters(double(i + 1)))) {
            waker.wake(); // stop() or unplug(): let the main loop see it
            return false;
        }
        send({reply[i]});
    }
    line_free_at = first + characters(double(reply.size()) + 3.5);
    return true;
}

void PtyTransport::Impl::send(const std::vector<std::uint8_t>& bytes) const {
    write_all(master.get(), bytes.data(), bytes.size());
}

PtyTransport::PtyTransport(DriveBus& bus, Options options)
    : d(std::make_unique<Impl>(bus, std::move(options))) {}

PtyTransport::~PtyTransport() {
    stop();
}

void PtyTransport::start() {
    if (plugged() && d->thread.joinable())
        return;
    stop(); // after unplug() the thread idles without a pty
    d->open_pty();
    d->stopping = false;
    d->thread = std::thread([this] { d->run(); });
}

void PtyTransport::stop() {
    if (d->thread.joinable()) {
        d->stopping = true;
        d->waker.wake();
        d->thread.join();
    }
    std::lock_guard lock(d->mutex);
    d->unplug_requested = false;
    d->close_pty_locked();
}

void PtyTransport::unplug() {
    std::unique_lock lock(d->mutex);
    if (!d->thread.joinable()) {
        d->close_pty_locked();
        return;
    }
    d->unplug_requested = true;
    d->waker.wake();
    d->unplugged.wait(lock, [this] { return !d->unplug_requested; });
}

QString PtyTransport::port() const {
    std::lock_guard lock(d->mutex);
    return d->options.link.isEmpty() ? d->slave_name : d->options.link;
}

QString PtyTransport::pty_path() const {
    std::lock_guard lock(d->mutex);
    return d->slave_name;
}

bool PtyTransport::plugged() const {
    std::lock_guard lock(d->mutex);
    return d->master.get() >= 0;
}
