/*
 * Serves a DriveBus's drives to TCP clients on one loopback port from a single thread. start()
 * binds the listener in the caller's thread, then run() polls the wake pipe, the listener and each
 * client. Bytes read go to the client's buffer, where serve_pending() cuts out whole MBAP or RTU
 * requests. serve() passes each one to the bus and writes the reply, one request at a time across
 * all clients. unplug() and drop_connections() set a flag under the mutex, wake the thread and
 * wait on `handled` until take_requests() has closed the sockets.
 */
#include "TcpTransport.h"

#include "DriveBus.h"
#include "SimIo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The length field counts the unit and the PDU, so a function 3 read (PDU of 5 bytes) declares 6
// and its whole frame is 12 bytes.
constexpr std::size_t mbap_header = 7; // transaction, protocol, length, unit
constexpr int max_pdu = 253;
// A request the gateway has not made sense of by this size is noise.
constexpr std::size_t max_pending = 512;

// 127.0.0.0/8 or "localhost"; the simulator is for this machine only.
std::optional<in_addr> loopback_address(const QString& host) {
    const QByteArray text = host == u"localhost" ? QByteArrayLiteral("127.0.0.1") : host.toLatin1();
    in_addr address{};
    if (::inet_pton(AF_INET, text.constData(), &address) != 1)
        return std::nullopt;
    if ((ntohl(address.s_addr) >> 24) != 127)
        return std::nullopt;
    return address;
}

struct Client {
    Fd socket;
    std::vector<std::uint8_t> pending; // bytes received, not yet a whole request
    bool closed = false;
    std::vector<std::uint8_t> last_reply; // what was sent for the last request answered
};

} // namespace

struct TcpTransport::Impl {
    Impl(DriveBus& b, Options o) : bus(b), options(std::move(o)) {}

    DriveBus& bus;
    const Options options;

    // Shared with the caller's thread.
    mutable std::mutex mutex;
    // Notified by take_requests() once a drop or unplug is done; the caller waits on it holding
    // the mutex.
    std::condition_variable handled;
    bool drop_requested = false;
    bool unplug_requested = false;
    Fd listener;
    // The port actually bound. It is kept after unplug() and stop() so listen() binds it again;
    // with an Options port of 0, the port the system first picked stays.
    int bound_port = 0;

    std::thread thread;
    // Read by run() without the mutex; stop() sets it and then wakes the pipe so run() sees it.
    std::atomic<bool> stopping{false};
    WakePipe waker;
    std::vector<Client> clients; // the serving thread's alone

    void listen();
    void run();
    void take_requests();
    void accept_client();
    void receive(Client& client);
    // Serves every whole request in the client's buffer.
    void serve_pending(Client& client);
    // False when the connection is to be dropped.
    bool serve(Client& client, const std::uint8_t* frame, std::size_t length, bool rtu);
    void trace(const SimRequest& request, const QString& outcome) const {
        if (options.verbose)
            std::fprintf(stderr, "%s\n", qPrintable(trace_text(request, outcome)));
    }
};

void TcpTransport::Impl::listen() {
    const std::optional<in_addr> host = loopback_address(options.host);
    if (!host)
        throw std::runtime_error(
            QStringLiteral("%1: the simulator listens on a loopback address (127.x.x.x) only")
                .arg(options.host)
                .toStdString());
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0)
        fail_io(QStringLiteral("socket"), errno);
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = *host;
    const int port = bound_port != 0 ? bound_port : options.port;
    address.sin_port = htons(quint16(port));
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail_io(QStringLiteral("%1:%2").arg(options.host).arg(port), errno);
    if (::listen(socket.get(), 16) != 0)
        fail_io(QStringLiteral("listen"), errno);
    socklen_t size = sizeof address;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size);

    // Published under the mutex because plugged(), tcp_port() and unplug() read it on the caller's
    // thread.
    std::lock_guard lock(mutex);
    bound_port = ntohs(address.sin_port);
    listener = std::move(socket);
}

// Runs at the top of each round. Clearing the list closes every client socket, and an unplug also
// closes the listener so it is no longer polled. Both flags are cleared before notifying, so the
// waiting caller's predicate holds.
void TcpTransport::Impl::take_requests() {
    std::lock_guard lock(mutex);
    if (!drop_requested && !unplug_requested)
        return;
    clients.clear();
    if (unplug_requested)
        listener.reset();
    drop_requested = unplug_requested = false;
    handled.notify_all();
}

void TcpTransport::Impl::run() {
    while (!stopping) {
        take_requests();
        // Rebuilt each round in a fixed order: the wake pipe, then the listener if any, then one
        // entry per client in the order of `clients`. The index mapping below relies on that
        // order.
        std::vector<pollfd> fds{{waker.fd(), POLLIN, 0}};
        int listening = -1;
        {
            std::lock_guard lock(mutex);
            listening = listener.get();
        }
        if (listening >= 0)
            fds.push_back({listening, POLLIN, 0});
        const std::size_t first_client = fds.size();
        for (const Client& c : clients)
            fds.push_back({c.socket.get(), POLLIN, 0});

        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0)
            continue;
        // A wake drains the pipe and restarts the round, so take_requests() and `stopping` are
        // seen first; client input left unread is reported again by the next poll.
        if (fds[0].revents != 0) {
            waker.wait(Clock::duration::zero());
            continue;
        }
        if (listening >= 0 && (fds[1].revents & POLLIN))
            accept_client();
        // A client that accept_client() just appended has no pollfd this round; the bound on fds
        // leaves it for the next round.
        for (std::size_t i = 0; i + first_client < fds.size() && i < clients.size(); ++i)
            if (fds[i + first_client].revents != 0)
                receive(clients[i]);
        // Erased only after the loop, so the indices stay valid during it; erasing a Client closes
        // its socket.
        std::erase_if(clients, [](const Client& c) { return c.closed; });
    }
}

void TcpTransport::Impl::accept_client() {
    int listening = -1;
    {
        std::lock_guard lock(mutex);
        listening = listener.get();
    }
    Fd socket(::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (socket.get() < 0)
        return;
    // TCP_NODELAY sends each small reply at once instead of holding it back.
    const int on = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    clients.push_back({std::move(socket), {}, false, {}});
}

void TcpTransport::Impl::receive(Client& client) {
    std::uint8_t buf[1024];
    const ssize_t n = ::read(client.socket.get(), buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // A read of 0 is the peer's close; any error other than EAGAIN or EINTR also ends the client.
    if (n <= 0) {
        client.closed = true;
        return;
    }
    client.pending.insert(client.pending.end(), buf, buf + n);
    serve_pending(client);
}

void TcpTransport::Impl::serve_pending(Client& client) {
    std::vector<std::uint8_t>& in = client.pending;
    // Loops so that several requests from one read are all served, stopping at the first
    // incomplete one.
    while (!client.closed) {
        std::size_t length = 0;
        if (options.framing == Framing::Mbap) {
            if (in.size() < mbap_header)
                return;
            // Bytes 4 and 5, big-endian. The value 2..254 covers at least a unit and a function
            // code and at most a PDU of 253.
            const std::size_t declared = std::size_t((in[4] << 8) | in[5]);
            if (declared < 2 || declared > max_pdu + 1) {
                client.closed = true; // not Modbus TCP: a gateway hangs up
                return;
            }
            length = 6 + declared;
        } else {
            // For functions 15 and 16 the Modbus byte count is the frame's seventh byte, so 7
            // bytes are awaited before rtu_request_length() is asked.
            if (in.size() < 2 || ((in[1] == 15 || in[1] == 16) && in.size() < 7))
                return;
            length = std::size_t(rtu_request_length(in.data()));
            if (length == 0) {
                in.clear(); // a frame of no known layout: noise on the line
                return;
            }
        }
        if (in.size() < length) {
            if (in.size() > max_pending)
                in.clear();
            return;
        }
        // Copied before the erase, because serve() gets a pointer into it while the buffer shifts.
        const std::vector<std::uint8_t> frame(in.begin(), in.begin() + std::ptrdiff_t(length));
        in.erase(in.begin(), in.begin() + std::ptrdiff_t(length));
        if (!serve(client, frame.data(), frame.size(), options.framing == Framing::Rtu))
            client.closed = true;
    }
}

bool TcpTransport::Impl::serve(Client& client, const std::uint8_t* frame, std::size_t length,
                               bool rtu) {
    // Taken before the bus handles the request, so the reply hold below counts from arrival.
    const Clock::time_point received = Clock::now();
    // Unit, then the PDU: function, register, value or count.
    const std::uint8_t* unit = rtu ? frame : frame + 6;
    // RTU drops the address and the two CRC bytes, MBAP its 7-byte header; a function 3 request
    // comes to 5 either way: 8 - 3 or 12 - 7.
    const std::size_t pdu_length = rtu ? length - 3 : length - mbap_header;
    bool intact = true;
    if (rtu)
        intact = rtu_crc_ok(frame, length);
    else
        intact = frame[2] == 0 && frame[3] == 0; // the protocol id of Modbus
    // Reads a big-endian 16-bit field at offset `at`, counted from the unit byte; a field past the
    // end reads 0.
    const auto field = [&](std::size_t at) {
        return at + 1 <= pdu_length ? (unit[at] << 8) | unit[at + 1] : 0;
    };
    const int function = unit[1];
    // A read or single write carries exactly a function code, a register and a value or count; any
    // other length goes to the bus as a damaged frame.
    if ((function == 3 || function == 6) && pdu_length != 5)
        intact = false;
    SimExchange exchange = bus.serve(unit[0], function, field(2), field(4), options.gateway_line,
                                     true, intact, received);
    // Applies only to an intact request that no drive took (drive < 0); unit 0, the Modbus
    // broadcast, is left out. Modbus uses 11 for a gateway whose target did not respond.
    if (options.gateway_exceptions && intact && exchange.request.drive < 0 && unit[0] != 0) {
        exchange.answer.reply = SimAnswer::Reply::Exception;
        exchange.answer.exception = 11;
        exchange.answer.note = QStringLiteral("исключение 11 от шлюза: ПЧ не ответил");
    }
    const SimAnswer& answer = exchange.answer;
    // A hangup closes the connection; silence keeps it open, and the client waits in vain as on a
    // real line.
    if (exchange.hangup || answer.reply == SimAnswer::Reply::None) {
        trace(exchange.request, answer.note);
        return !exchange.hangup;
    }

    std::vector<SimReplyPiece> pieces =
        reply_pieces(exchange, unit[0], rtu ? SimFraming::Rtu : SimFraming::Mbap,
                     rtu ? 0 : quint16((frame[0] << 8) | frame[1]));
    std::vector<std::uint8_t> reply;
    for (const SimReplyPiece& piece : pieces)
        reply.insert(reply.end(), piece.bytes.begin(), piece.bytes.end());
    // Sends the previous reply ahead of this one. `reply` was joined before this insert, so
    // last_reply keeps only this reply.
    if (exchange.reply_fault && exchange.reply_fault->action == SimFaultAction::CopyAhead)
        pieces.front().bytes.insert(pieces.front().bytes.begin(), client.last_reply.begin(),
                                    client.last_reply.end());
    client.last_reply = std::move(reply);
    // Adds the serial time both frames would take: address, PDU and two CRC bytes, hence + 3 on
    // each side.
    Clock::duration hold = exchange.delay;
    if (options.wire_time)
        hold += line_wire_time(exchange.line_before, int(pdu_length) + 3,
                               int(reply_pdu(exchange.request, answer).size()) + 3);
    // The first piece waits from `received`, each later one its own pause from now. A wake during
    // any wait abandons the rest of the reply.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Clock::duration wait = i == 0 ? hold : pieces[i].pause;
        if (wait > Clock::duration::zero() &&
            waker.wait_until((i == 0 ? received : Clock::now()) + wait)) {
            waker.wake(); // stop, unplug or drop: let the main loop see it
            return true;
        }
        write_all(client.socket.get(), pieces[i].bytes.data(), pieces[i].bytes.size());
    }
    trace(exchange.request, answer.note);
    return true;
}

TcpTransport::TcpTransport(DriveBus& bus, Options options)
    : d(std::make_unique<Impl>(bus, std::move(options))) {}

TcpTransport::~TcpTransport() {
    stop();
}

void TcpTransport::start() {
    // With the listener open and the thread running, there is nothing to do. After unplug() the
    // thread still runs but nothing listens, so stop() ends it first.
    if (plugged() && d->thread.joinable())
        return;
    stop();
    // Listens before the thread starts, so a bad host or port throws in the caller's thread with
    // no thread left running.
    d->listen();
    d->stopping = false;
    d->thread = std::thread([this] { d->run(); });
}

void TcpTransport::stop() {
    // The wake makes the thread's poll return so it sees `stopping`. Clients are cleared only
    // after the join, once that thread no longer uses them.
    if (d->thread.joinable()) {
        d->stopping = true;
        d->waker.wake();
        d->thread.join();
    }
    d->clients.clear();
    std::lock_guard lock(d->mutex);
    d->drop_requested = d->unplug_requested = false;
    d->listener.reset();
}

void TcpTransport::unplug() {
    std::unique_lock lock(d->mutex);
    // With no thread, the listener is closed here. Otherwise the serving thread closes it and the
    // clients, and this call waits until take_requests() has cleared the flag.
    if (!d->thread.joinable()) {
        d->listener.reset();
        return;
    }
    d->unplug_requested = true;
    d->waker.wake();
    d->handled.wait(lock, [this] { return !d->unplug_requested; });
}

void TcpTransport::drop_connections() {
    std::unique_lock lock(d->mutex);
    if (!d->thread.joinable())
        return;
    d->drop_requested = true;
    d->waker.wake();
    d->handled.wait(lock, [this] { return !d->drop_requested; });
}

QString TcpTransport::port() const {
    const QString scheme =
        d->options.framing == Framing::Mbap ? QStringLiteral("tcp") : QStringLiteral("rtu+tcp");
    return QStringLiteral("%1://%2:%3").arg(scheme, d->options.host).arg(tcp_port());
}

int TcpTransport::tcp_port() const {
    std::lock_guard lock(d->mutex);
    // Before the first start() this is the configured port, which may be 0.
    return d->bound_port != 0 ? d->bound_port : d->options.port;
}

bool TcpTransport::plugged() const {
    std::lock_guard lock(d->mutex);
    return d->listener.get() >= 0;
}
