#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

// The CRC of a Modbus RTU frame over `length` bytes; the frame carries it low byte first.
quint16 rtu_crc16(const std::uint8_t* bytes, std::size_t length);

// Whether `reply` (at least 256 bytes, zero past what was received) begins with a whole RTU
// reply to function `function` (3 or 6) — its own reply, an exception or, for a read, `count`
// registers — with its CRC right: a frame another unit sent, as against noise or a broken one.
bool whole_rtu_reply(const std::uint8_t* reply, int function, int count);
