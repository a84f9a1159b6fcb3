/*
 * Holds descriptors, wakes serving threads through a non-blocking pipe and writes whole buffers to
 * non-blocking descriptors, raising std::runtime_error through fail_io. A thread in poll or ppoll
 * on the pipe's read end returns once another thread calls wake(). The wait functions then drain
 * every queued byte, so several wakes before one wait count as one.
 */
#include "SimIo.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// Closes the descriptor held, if any, before taking the new one; with no argument it only closes.
void Fd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

void fail_io(const QString& what, int err) {
    throw std::runtime_error(QStringLiteral("%1: %2")
                                 .arg(what, QString::fromLocal8Bit(std::strerror(err)))
                                 .toStdString());
}

WakePipe::WakePipe() {
    int ends[2];
    // Both ends are non-blocking, so drain() stops at an empty pipe and wake() never blocks; a
    // full pipe already leaves the read end readable, so wake() ignores its write's result.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        fail_io(QStringLiteral("pipe"), errno);
    read_.reset(ends[0]);
    write_.reset(ends[1]);
}

void WakePipe::wake() const {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(write_.get(), &byte, 1);
}

void WakePipe::drain() const {
    char buf[64];
    while (::read(read_.get(), buf, sizeof buf) > 0) {
    }
}

bool WakePipe::wait(std::chrono::steady_clock::duration timeout) const {
    pollfd p{read_.get(), POLLIN, 0};
    // Rounded up so the wait is never shorter than asked: 1.2 ms polls 2 ms. max() becomes -1,
    // poll's endless wait, and zero only checks for a pending wake.
    const int ms = timeout == std::chrono::steady_clock::duration::max()
                       ? -1
                       : int(std::chrono::ceil<std::chrono::milliseconds>(timeout).count());
    if (::poll(&p, 1, ms) > 0) {
        drain();
        return true;
    }
    return false;
}

bool WakePipe::wait_until(std::chrono::steady_clock::time_point deadline) const {
    using Clock = std::chrono::steady_clock;
    pollfd p{read_.get(), POLLIN, 0};
    // The time left is recomputed each round, so a ppoll that returns early without a wake waits
    // only the rest; 1.5 s left gives a timespec of 1 s and 500000000 ns.
    for (Clock::duration left = deadline - Clock::now(); left > Clock::duration::zero();
         left = deadline - Clock::now()) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
        if (::ppoll(&p, 1, &timeout, nullptr) > 0) {
            drain();
            return true;
        }
    }
    return false;
}

bool write_all(int fd, const std::uint8_t* bytes, std::size_t length,
               std::chrono::milliseconds patience) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, int(patience.count())) <= 0)
                return false; // nobody reads
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false; // the peer has gone; the reply is lost as on a real line
        }
    }
    return true;
}
