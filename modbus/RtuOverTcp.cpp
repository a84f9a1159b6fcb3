#include "RtuOverTcp.h"

#include "modbus/RtuCrc.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int function_read = 3;
constexpr int function_write = 6;
// 125 registers: the most a read may ask for and the most a reply may carry.
constexpr std::size_t max_read_bytes = 250;
// Frames one exchange reads at most: copies ahead of the reply and behind it included.
constexpr int max_frames = 4;

} // namespace

int RtuOverTcp::take_frame(std::vector<std::uint8_t>& frame, Clock::time_point first_by) {
    frame.clear();
    if (take(frame, 2, first_by) != 0)
        return -1;
    const int function = frame[1];
    std::size_t rest = 0;
    if (function & 0x80) {
        rest = 3; // exception code, CRC
    } else if (function == function_read) {
        if (take(frame, 1, next_byte_deadline()) != 0)
            return -1;
        if (frame[2] > max_read_bytes)
            return fail(EMBBADDATA);
        rest = std::size_t(frame[2]) + 2;
    } else if (function == function_write) {
        rest = 6;
    } else {
        return fail(EMBBADDATA); // no function this master asks for
    }
    if (take(frame, rest, next_byte_deadline()) != 0)
        return -1;
    const std::size_t length = frame.size();
    const quint16 got = quint16(frame[length - 2] | (frame[length - 1] << 8));
    return got == rtu_crc16(frame.data(), length - 2) ? 0 : fail(EMBBADCRC);
}

int RtuOverTcp::transact(std::vector<std::uint8_t> request, std::vector<std::uint8_t>& reply,
                         std::size_t data_bytes) {
    const quint16 crc = rtu_crc16(request.data(), request.size());
    request.push_back(std::uint8_t(crc & 0xFF));
    request.push_back(std::uint8_t(crc >> 8));
    if (send_request(request) != 0)
        return -1;
    stray_before_request_ = dropped_before_request() > 0;

    const int function = request[1];
    // The shape of this request's reply: its function (or the refusal of it) and, for a read,
    // its byte count, for a write the echo of register and value.
    const auto fits = [&](const std::vector<std::uint8_t>& frame) {
        if (frame[1] == (function | 0x80))
            return true;
        if (frame[1] != function)
            return false;
        if (function == function_read)
            return frame[2] == data_bytes;
        return std::equal(request.begin() + 1, request.begin() + 6, frame.begin() + 1);
    };
    const Clock::time_point deadline = reply_deadline();
    bool skipped = false;
    for (int frames = 0;; ++frames) {
        if (take_frame(reply, deadline) != 0) {
            // A frame of another shape and nothing after it: as damaged a reply as any.
            return skipped && errno == ETIMEDOUT ? fail(EMBBADDATA) : -1;
        }
        if (fits(reply))
            break;
        // Whole and intact, but no answer to this request: a copy of an earlier reply.
        if (frames + 1 >= max_frames)
            return fail(EMBBADDATA);
        note_skipped(reply[0]);
        skipped = true;
    }
    if (reply[0] != request[0])
        return fail(EMBBADSLAVE);
    // Bytes right behind the reply: a gateway that sends replies twice, or the reply this frame
    // only stood in front of. Which one cannot be told unless both frames are the same.
    for (int frames = 1; input_waiting(); ++frames) {
        std::vector<std::uint8_t> behind;
        if (frames >= max_frames || take_frame(behind, next_byte_deadline()) != 0 ||
            behind != reply)
            return fail(gateway_errno::stale_reply);
    }
    if (reply[1] == (function | 0x80)) {
        const int code = reply[2];
        return fail_exception(code);
    }
    return 0;
}

int RtuOverTcp::read_registers(int unit, int first, int count, quint16* dest) {
    std::vector<std::uint8_t> reply;
    const int rc =
        transact({std::uint8_t(unit), std::uint8_t(function_read), std::uint8_t(first >> 8),
                  std::uint8_t(first & 0xFF), std::uint8_t(count >> 8), std::uint8_t(count & 0xFF)},
                 reply, 2 * std::size_t(count));
    if (rc != 0)
        return rc;
    for (int i = 0; i < count; ++i)
        dest[i] = quint16((reply[3 + 2 * i] << 8) | reply[4 + 2 * i]);
    return count;
}

int RtuOverTcp::write_register(int unit, int address, quint16 value) {
    const std::vector<std::uint8_t> request{
        std::uint8_t(unit),           std::uint8_t(function_write), std::uint8_t(address >> 8),
        std::uint8_t(address & 0xFF), std::uint8_t(value >> 8),     std::uint8_t(value & 0xFF)};
    std::vector<std::uint8_t> reply;
    if (transact(request, reply, 0) != 0)
        return -1;
    return 1; // transact() took only the request's echo
}
