#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// errno values of the gateway's own, beside the system's and libmodbus's.
namespace gateway_errno {
// The gateway's host name does not resolve.
inline constexpr int host_not_found = 0x7E00'0001;
// A Modbus TCP header that cannot be a reply: protocol id not 0, a length no PDU has.
inline constexpr int bad_header = 0x7E00'0002;
// Bytes other than a copy of it came right behind a whole reply: the reply may have been a
// stale copy of an earlier one standing in front of its own.
inline constexpr int stale_reply = 0x7E00'0003;
} // namespace gateway_errno

// A Modbus master's connection to a network gateway, the framing left to the subclass. The
// reply's bytes are untrusted: every read is bounded by the frame it expects and by the
// request's time-out, and what an earlier exchange left over is dropped before a request goes
// out. Errors come back as libmodbus's do: -1 with errno set to a system error, to
// libmodbus's codes (EMBBADCRC, EMBXILFUN + n, ...) or to gateway_errno's, so that the client
// reports them the same way on every transport.
class GatewayStream {
public:
    using Clock = std::chrono::steady_clock;

    GatewayStream() = default;
    virtual ~GatewayStream();
    GatewayStream(const GatewayStream&) = delete;
    GatewayStream& operator=(const GatewayStream&) = delete;

    // Connects within the response time-out. 0, or -1 with errno.
    int connect(const QString& host, int port);
    void close();
    bool is_open() const { return fd_ >= 0; }
    // Until a reply's first byte, and between the bytes of one frame.
    void set_timeouts(std::chrono::milliseconds response, std::chrono::milliseconds byte);

    // Function 3 and 6 to `unit`; the count read (1 for a write), or -1 with errno.
    virtual int read_registers(int unit, int first, int count, quint16* dest) = 0;
    virtual int write_register(int unit, int address, quint16 value) = 0;
    // Drops whatever has arrived and not been read; how many bytes that was.
    std::size_t flush();
    // An answer that came after its request gave up: one skipped by a read since the last
    // call, or bytes that arrived unread (waiting up to `wait` for them; they are dropped with
    // up to one frame's worth). The unit it names, -1 when it names none; nothing when
    // nothing came.
    std::optional<int> take_late_reply(std::chrono::milliseconds wait);
    // Whether bytes came in unasked between the last request and the one before it (dropped
    // before the last went out) in a framing where they may have been the earlier request's
    // own reply, behind a stale copy that was taken for it.
    virtual bool stray_before_last_request() const { return false; }
    // Drops whatever has arrived unasked; whether anything had.
    bool drop_stray();

protected:
    // The unit a frame of this framing names, -1 when the bytes are too few.
    virtual int unit_of(const std::vector<std::uint8_t>& frame) const = 0;
    // A read skipped an answer to an earlier request, from `unit`.
    void note_skipped(int unit) { skipped_unit_ = unit; }
    // -1 with errno `err`, as every call here fails.
    static int fail(int err);
    // -1 with errno for the drive's exception reply with `code`.
    static int fail_exception(int code);
    // Drops what is left over, then sends all of `frame`. 0 or -1 with errno.
    int send_request(const std::vector<std::uint8_t>& frame);
    // How many bytes the last send_request() dropped.
    std::size_t dropped_before_request() const { return dropped_before_request_; }
    // Whether bytes wait to be read now.
    bool input_waiting() const;
    // Appends exactly `n` more bytes to `into`: the first by `first_by`, each next one within
    // the byte time-out. Never reads more than `n`. 0 or -1 with errno.
    int take(std::vector<std::uint8_t>& into, std::size_t n, Clock::time_point first_by);
    Clock::time_point reply_deadline() const { return Clock::now() + response_timeout_; }
    Clock::time_point next_byte_deadline() const { return Clock::now() + byte_timeout_; }

private:
    int fd_ = -1;
    std::optional<int> skipped_unit_;
    std::size_t dropped_before_request_ = 0;
    std::chrono::milliseconds response_timeout_{1000};
    std::chrono::milliseconds byte_timeout_{500};
};
