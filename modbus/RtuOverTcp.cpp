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

} // namespace

int RtuOverTcp::transact(std::vector<std::uint8_t> request, std::vector<std::uint8_t>& reply,
                         std::size_t data_bytes) {
    const quint16 crc = rtu_crc16(request.data(), request.size());
    request.push_back(std::uint8_t(crc & 0xFF));
    request.push_back(std::uint8_t(crc >> 8));
    if (send_request(request) != 0)
        return -1;

    // Unit and function first, then as much as this request's reply holds; a reply of
    // another shape is damaged, and the settle after a failure drops whatever follows it.
    reply.clear();
    if (take(reply, 2, reply_deadline()) != 0)
        return -1;
    const int function = request[1];
    std::size_t rest = 0;
    if (reply[1] == (function | 0x80)) {
        rest = 3; // exception code, CRC
    } else if (reply[1] == function && function == function_read) {
        if (take(reply, 1, next_byte_deadline()) != 0)
            return -1;
        if (reply[2] != data_bytes || data_bytes > max_read_bytes)
            return fail(EMBBADDATA);
        rest = data_bytes + 2;
    } else if (reply[1] == function && function == function_write) {
        rest = 6;
    } else {
        return fail(EMBBADDATA);
    }
    if (take(reply, rest, next_byte_deadline()) != 0)
        return -1;

    const std::size_t length = reply.size();
    const quint16 got = quint16(reply[length - 2] | (reply[length - 1] << 8));
    if (got != rtu_crc16(reply.data(), length - 2))
        return fail(EMBBADCRC);
    if (reply[0] != request[0])
        return fail(EMBBADSLAVE);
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
    // The drive echoes the request.
    if (!std::equal(request.begin(), request.end(), reply.begin()))
        return fail(EMBBADDATA);
    return 1;
}
