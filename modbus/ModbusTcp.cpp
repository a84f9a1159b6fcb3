/*
 * Builds Modbus TCP requests for functions 3 and 6, sends them through the gateway stream it
 * derives from, and reads back the frame that answers them. read_registers and write_register
 * build the PDU and pass it to transact. transact puts the MBAP header in front under a new
 * transaction id, skips whole frames that carry another id, and checks the protocol id, length,
 * unit and exception replies. The callers then check the shape of the PDU they got back. Each
 * failure returns -1 with errno set through fail() or fail_exception().
 */
#include "ModbusTcp.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int function_read = 3;
constexpr int function_write = 6;
constexpr std::size_t header_length = 7; // transaction, protocol, length, unit
// The length field counts the unit id and the PDU: a function code at least, 253 bytes at most.
constexpr std::size_t min_length = 2;
constexpr std::size_t max_length = 254;

quint16 field(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return quint16((bytes[at] << 8) | bytes[at + 1]);
}

} // namespace

int ModbusTcp::transact(int unit, const std::vector<std::uint8_t>& pdu,
                        std::vector<std::uint8_t>& reply) {
    // transaction_ is 16 bits and wraps from 65535 to 0; each request gets the next id, so an
    // answer still on its way for an earlier request shows up with an older id.
    const quint16 id = ++transaction_;
    // The length field counts the unit byte plus the PDU: a 5-byte read PDU gives 6.
    const std::size_t length = pdu.size() + 1;
    std::vector<std::uint8_t> frame{
        std::uint8_t(id >> 8),       std::uint8_t(id & 0xFF), 0, 0, std::uint8_t(length >> 8),
        std::uint8_t(length & 0xFF), std::uint8_t(unit)};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    if (send_request(frame) != 0)
        return -1;

    // One deadline covers the whole wait, so skipped frames do not make it longer.
    const Clock::time_point deadline = reply_deadline();
    for (;;) {
        std::vector<std::uint8_t> header;
        if (take(header, header_length, deadline) != 0)
            return -1;
        const std::size_t declared = field(header, 4);
        if (field(header, 2) != 0 || declared < min_length || declared > max_length)
            return fail(gateway_errno::bad_header);
        reply.clear();
        // The unit byte is already in the header, so declared - 1 PDU bytes follow; declared ≥ 2
        // means reply[0] always exists.
        if (take(reply, declared - 1, next_byte_deadline()) != 0)
            return -1;
        // A foreign frame is read whole before it is skipped, so the stream stays lined up on the
        // next header.
        if (field(header, 0) != id) {
            note_skipped(header[6]); // an answer to an earlier request
            continue;
        }
        if (header[6] != unit)
            return fail(EMBBADSLAVE);
        // An exception reply is the function with its top bit set and one code byte, e.g. 0x83
        // 0x02; any other length is damaged.
        if (reply[0] == (pdu[0] | 0x80))
            return reply.size() == 2 ? fail_exception(reply[1]) : fail(EMBBADDATA);
        return 0;
    }
}

int ModbusTcp::read_registers(int unit, int first, int count, quint16* dest) {
    std::vector<std::uint8_t> reply;
    if (transact(unit,
                 {std::uint8_t(function_read), std::uint8_t(first >> 8), std::uint8_t(first & 0xFF),
                  std::uint8_t(count >> 8), std::uint8_t(count & 0xFF)},
                 reply) != 0)
        return -1;
    const std::size_t data_bytes = 2 * std::size_t(count);
    // For count 10: 20 data bytes, so the PDU is function, byte count 20 and the data, 22 bytes in
    // all.
    if (reply[0] != function_read || reply.size() != 2 + data_bytes || reply[1] != data_bytes)
        return fail(EMBBADDATA);
    for (int i = 0; i < count; ++i)
        dest[i] = quint16((reply[2 + 2 * i] << 8) | reply[3 + 2 * i]);
    return count;
}

int ModbusTcp::write_register(int unit, int address, quint16 value) {
    const std::vector<std::uint8_t> request{
        std::uint8_t(function_write), std::uint8_t(address >> 8), std::uint8_t(address & 0xFF),
        std::uint8_t(value >> 8), std::uint8_t(value & 0xFF)};
    std::vector<std::uint8_t> reply;
    if (transact(unit, request, reply) != 0)
        return -1;
    // The drive echoes the request.
    if (reply != request)
        return fail(EMBBADDATA);
    return 1;
}
