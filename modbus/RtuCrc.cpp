/*
 * Computes the Modbus RTU CRC-16 (start 0xFFFF, reflected polynomial 0xA001), and checks whether a
 * buffer begins with a whole reply of an expected shape whose CRC is right.
 */
#include "RtuCrc.h"

quint16 rtu_crc16(const std::uint8_t* bytes, std::size_t length) {
    quint16 crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

bool whole_rtu_reply(const std::uint8_t* reply, int function, int count) {
    std::size_t body = 0; // unit and PDU, without the CRC
    // Body lengths: an exception is unit, function and code, 3 bytes; a read is 3 plus its byte
    // count; a write echo is 6.
    if (reply[1] == (function | 0x80))
        body = 3;
    else if (reply[1] == function && function == 3 && reply[2] == 2 * count)
        body = 3 + std::size_t(reply[2]);
    else if (reply[1] == function && function == 6)
        body = 6;
    else
        return false;
    // The CRC follows the body, low byte first.
    const quint16 carried = quint16(reply[body] | (reply[body + 1] << 8));
    return carried == rtu_crc16(reply, body);
}
