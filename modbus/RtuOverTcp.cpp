#include "RtuOverTcp.h"

#include <modbus/modbus.h>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int function_read = 3;
constexpr int function_write = 6;
constexpr std::size_t max_frame = 256;

quint16 crc16(const std::uint8_t* bytes, std::size_t length) {
    quint16 crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

// Waits until `fd` is ready for `events` or `deadline` passes: 1 ready, 0 timed out, -1 error.
int wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, int(std::max<long long>(left.count(), 0)));
        if (rc < 0 && errno == EINTR)
            continue;
        return rc;
    }
}

int fail(int err) {
    errno = err;
    return -1;
}

} // namespace

RtuOverTcp::~RtuOverTcp() {
    close();
}

void RtuOverTcp::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void RtuOverTcp::set_timeouts(std::chrono::milliseconds response, std::chrono::milliseconds byte) {
    response_timeout_ = response;
    byte_timeout_ = byte;
}

int RtuOverTcp::connect(const QString& host, int port) {
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray node = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(node.constData(), service.constData(), &hints, &found) != 0 || !found)
        return fail(EHOSTUNREACH);
    const Clock::time_point deadline = Clock::now() + response_timeout_;
    int err = ECONNREFUSED;
    for (const addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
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
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        fd_ = fd;
    }
    ::freeaddrinfo(found);
    return fd_ >= 0 ? 0 : fail(err);
}

void RtuOverTcp::flush() {
    if (fd_ < 0)
        return;
    std::uint8_t buf[512];
    while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

std::vector<std::uint8_t> RtuOverTcp::take_pending(std::chrono::milliseconds wait,
                                                   std::size_t max) {
    std::vector<std::uint8_t> bytes(max);
    if (fd_ < 0 || wait_for(fd_, POLLIN, Clock::now() + wait) <= 0)
        return {};
    const ssize_t got = ::recv(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT);
    bytes.resize(got > 0 ? std::size_t(got) : 0);
    return bytes;
}

int RtuOverTcp::take(std::vector<std::uint8_t>& into, std::size_t n,
                     std::chrono::milliseconds first_wait) {
    std::size_t got = 0;
    while (got < n) {
        const auto wait = into.empty() && got == 0 ? first_wait : byte_timeout_;
        const int ready = wait_for(fd_, POLLIN, Clock::now() + wait);
        if (ready < 0)
            return -1;
        if (ready == 0)
            return fail(ETIMEDOUT);
        std::uint8_t buf[max_frame];
        const ssize_t r = ::recv(fd_, buf, n - got, MSG_DONTWAIT);
        if (r == 0)
            return fail(ECONNRESET); // the server closed the connection
        if (r < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return -1;
        }
        into.insert(into.end(), buf, buf + r);
        got += std::size_t(r);
    }
    return 0;
}

int RtuOverTcp::transact(std::vector<std::uint8_t> request, std::vector<std::uint8_t>& reply) {
    if (fd_ < 0)
        return fail(ENOTCONN);
    const quint16 crc = crc16(request.data(), request.size());
    request.push_back(std::uint8_t(crc & 0xFF));
    request.push_back(std::uint8_t(crc >> 8));
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t w = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (w > 0) {
            sent += std::size_t(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (wait_for(fd_, POLLOUT, Clock::now() + response_timeout_) <= 0)
                return fail(ETIMEDOUT);
        } else {
            return -1;
        }
    }

    // Unit and function first, then as much as the function says the reply holds.
    reply.clear();
    if (take(reply, 2, response_timeout_) != 0)
        return -1;
    const int function = request[1];
    std::size_t rest = 0;
    if (reply[1] == (function | 0x80)) {
        rest = 3; // exception code, CRC
    } else if (reply[1] == function && function == function_read) {
        if (take(reply, 1, byte_timeout_) != 0)
            return -1;
        rest = std::size_t(reply[2]) + 2;
    } else if (reply[1] == function && function == function_write) {
        rest = 6;
    } else {
        return fail(EMBBADDATA); // the settle after a failure drops whatever follows
    }
    if (take(reply, rest, byte_timeout_) != 0)
        return -1;

    const std::size_t length = reply.size();
    const quint16 got = quint16(reply[length - 2] | (reply[length - 1] << 8));
    if (got != crc16(reply.data(), length - 2))
        return fail(EMBBADCRC);
    if (reply[0] != request[0])
        return fail(EMBBADSLAVE);
    if (reply[1] == (function | 0x80)) {
        const int code = reply[2];
        return fail(code >= 1 && code < MODBUS_EXCEPTION_MAX ? int(MODBUS_ENOBASE) + code
                                                             : int(EMBBADEXC));
    }
    return 0;
}

int RtuOverTcp::read_registers(int unit, int first, int count, quint16* dest) {
    std::vector<std::uint8_t> reply;
    const int rc =
        transact({std::uint8_t(unit), std::uint8_t(function_read), std::uint8_t(first >> 8),
                  std::uint8_t(first & 0xFF), std::uint8_t(count >> 8), std::uint8_t(count & 0xFF)},
                 reply);
    if (rc != 0)
        return rc;
    if (reply[2] != 2 * count)
        return fail(EMBBADDATA);
    for (int i = 0; i < count; ++i)
        dest[i] = quint16((reply[3 + 2 * i] << 8) | reply[4 + 2 * i]);
    return count;
}

int RtuOverTcp::write_register(int unit, int address, quint16 value) {
    const std::vector<std::uint8_t> request{
        std::uint8_t(unit),           std::uint8_t(function_write), std::uint8_t(address >> 8),
        std::uint8_t(address & 0xFF), std::uint8_t(value >> 8),     std::uint8_t(value & 0xFF)};
    std::vector<std::uint8_t> reply;
    if (transact(request, reply) != 0)
        return -1;
    // The drive echoes the request.
    if (!std::equal(request.begin(), request.end(), reply.begin()))
        return fail(EMBBADDATA);
    return 1;
}
