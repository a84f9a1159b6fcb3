#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>

// Descriptors and waits the simulator's transports share.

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
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Wakes a serving thread out of its poll: stop, unplug and the like.
class WakePipe {
public:
    WakePipe(); // throws std::runtime_error
    void wake() const;
    int fd() const { return read_.get(); } // readable after wake()
    // Waits up to `timeout` (max(): for ever) for a wake and takes it; true if one came.
    bool wait(std::chrono::steady_clock::duration timeout) const;
    // Waits until `deadline` for a wake, to the microsecond; true if one came.
    bool wait_until(std::chrono::steady_clock::time_point deadline) const;

private:
    void drain() const;
    Fd read_;
    Fd write_;
};

// Throws std::runtime_error "what: reason".
[[noreturn]] void fail_io(const QString& what, int err);

// Writes all of `bytes` to a non-blocking descriptor, waiting up to `patience` for room each
// time it is full. False when the peer has gone or does not read.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t length,
               std::chrono::milliseconds patience = std::chrono::milliseconds(100));
