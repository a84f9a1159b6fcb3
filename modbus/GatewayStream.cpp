/*
 * Talks to a network gateway over one non-blocking TCP socket and reports each failure as -1 with
 * errno set, the way libmodbus reports errors. connect() resolves the host and tries its addresses
 * in turn until one connects before a single deadline. send_request() discards unread bytes and
 * then writes the whole frame. take() appends exactly n bytes, waiting until first_by for the
 * first and until next_byte_deadline() after each chunk that arrives. fd_ is -1 while the socket
 * is closed.
 */
#include "GatewayStream.h"

#include <modbus/modbus.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

using Clock = GatewayStream::Clock;

// Waits until `fd` is ready for `events` or `deadline` passes: 1 ready, 0 timed out, -1 error.
int wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Rounded up, so a deadline 0.3 ms away still waits 1 ms. A deadline already past gives 0,
        // and poll then checks only once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, int(std::max<long long>(left.count(), 0)));
        // A signal cut the wait short: wait again with the time left recomputed.
        if (rc < 0 && errno == EINTR)
            continue;
        return rc;
    }
}

// What getaddrinfo's failure means for the engineer: a name that does not resolve, or a
// failure of the system.
int resolve_error(int code) {
    switch (code) {
    case EAI_SYSTEM:
        // getaddrinfo left the cause in errno.
        return errno;
    case EAI_MEMORY:
        return ENOMEM;
    default:
        return gateway_errno::host_not_found;
    }
}

} // namespace

int GatewayStream::fail(int err) {
    errno = err;
    return -1;
}

int GatewayStream::fail_exception(int code) {
    // Protocol exception codes become MODBUS_ENOBASE + code, the numbering libmodbus uses for
    // exception errors. Any code outside the known range becomes EMBBADEXC.
    return fail(code >= 1 && code < MODBUS_EXCEPTION_MAX ? int(MODBUS_ENOBASE) + code
                                                         : int(EMBBADEXC));
}

GatewayStream::~GatewayStream() {
    close();
}

void GatewayStream::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void GatewayStream::set_timeouts(std::chrono::milliseconds response,
                                 std::chrono::milliseconds byte) {
    response_timeout_ = response;
    byte_timeout_ = byte;
}

int GatewayStream::connect(const QString& host, int port) {
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray node = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    const int resolved = ::getaddrinfo(node.constData(), service.constData(), &hints, &found);
    if (resolved != 0 || found == nullptr)
        return fail(resolved != 0 ? resolve_error(resolved) : gateway_errno::host_not_found);
    // One deadline covers the whole address list, not one per address.
    const Clock::time_point deadline = reply_deadline();
    int err = ECONNREFUSED;
    // The loop ends at the first address that connects, since fd_ is set at that point.
    for (const addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        // A non-blocking connect returns at once with EINPROGRESS. The outcome is known once the
        // socket turns writable and SO_ERROR is read.
        if (rc != 0 && errno == EINPROGRESS) {
            rc = wait_for(fd, POLLOUT, deadline);
            if (rc == 0) {
                err = ETIMEDOUT;
                rc = -1;
            } else if (rc > 0) {
                int so_error = 0;
                socklen_t size = sizeof so_error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &size);
                err = so_error;
                rc = so_error == 0 ? 0 : -1;
            } else {
                err = errno;
            }
        } else if (rc != 0) {
            err = errno;
        }
        if (rc != 0) {
            ::close(fd);
            continue;
        }
        // TCP_NODELAY sends each short frame at once instead of holding it back to join later
        // data.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        fd_ = fd;
    }
    ::freeaddrinfo(found);
    return fd_ >= 0 ? 0 : fail(err);
}

std::size_t GatewayStream::flush() {
    if (fd_ < 0)
        return 0;
    std::size_t dropped = 0;
    std::uint8_t junk[512];
    // Reads what is queued without blocking. The loop stops when nothing is left, on an error, or
    // when the gateway has closed the connection (recv returns 0).
    for (ssize_t got = 0; (got = ::recv(fd_, junk, sizeof junk, MSG_DONTWAIT)) > 0;)
        dropped += std::size_t(got);
    return dropped;
}

bool GatewayStream::drop_stray() {
    return flush() > 0;
}

bool GatewayStream::input_waiting() const {
    std::uint8_t byte = 0;
    // MSG_PEEK leaves the byte queued for the next read.
    return fd_ >= 0 && ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

std::optional<int> GatewayStream::take_late_reply(std::chrono::milliseconds wait) {
    // A unit remembered earlier is handed out, and cleared, before the socket is looked at.
    if (const std::optional<int> skipped = std::exchange(skipped_unit_, std::nullopt))
        return skipped;
    if (fd_ < 0 || wait_for(fd_, POLLIN, Clock::now() + wait) <= 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(260);
    const ssize_t got = ::recv(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT);
    if (got <= 0)
        return std::nullopt;
    bytes.resize(std::size_t(got));
    return unit_of(bytes);
}

int GatewayStream::send_request(const std::vector<std::uint8_t>& frame) {
    if (fd_ < 0)
        return fail(ENOTCONN);
    // A reply sent twice, or one that came after its request gave up, is no answer to this one.
    dropped_before_request_ = flush();
    for (std::size_t sent = 0; sent < frame.size();) {
        // MSG_NOSIGNAL: a closed connection gives EPIPE instead of raising SIGPIPE.
        const ssize_t w = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (w > 0) {
            sent += std::size_t(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The send buffer is full: wait for room, up to the reply deadline.
            if (wait_for(fd_, POLLOUT, reply_deadline()) <= 0)
                return fail(ETIMEDOUT);
        } else {
            return -1;
        }
    }
    return 0;
}

int GatewayStream::take(std::vector<std::uint8_t>& into, std::size_t n,
                        Clock::time_point first_by) {
    // Appends after what the caller already holds. On failure the vector is cut back to the bytes
    // that did arrive.
    const std::size_t start = into.size();
    into.resize(start + n);
    std::size_t got = 0;
    Clock::time_point deadline = first_by;
    while (got < n) {
        // Most often the bytes are already there: poll only when they are not.
        const ssize_t r = ::recv(fd_, into.data() + start + got, n - got, MSG_DONTWAIT);
        if (r > 0) {
            got += std::size_t(r);
            // Each chunk restarts the clock: after 2 of 5 bytes arrive, the next one has until
            // next_byte_deadline() rather than first_by.
            deadline = next_byte_deadline();
            continue;
        }
        if (r == 0) {
            into.resize(start + got);
            return fail(ECONNRESET); // the gateway closed the connection
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            const int err = errno;
            into.resize(start + got);
            return fail(err);
        }
        const int ready = wait_for(fd_, POLLIN, deadline);
        if (ready <= 0) {
            const int err = ready == 0 ? ETIMEDOUT : errno;
            into.resize(start + got);
            return fail(err);
        }
    }
    return 0;
}
