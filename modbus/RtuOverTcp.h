#pragma once

#include "modbus/GatewayStream.h"

// A Modbus RTU master's framing carried through a TCP stream, as a serial device server in
// transparent mode passes it between the socket and its serial port: unit, PDU and CRC, the
// response time-out until the reply's first byte and the byte time-out between the next ones.
// libmodbus has no such backend.
//
// RTU framing carries no transaction id, and a gateway may send a copy of an earlier reply
// after the next request went out. A whole frame (its CRC right) of another shape than this
// request's reply — another function, byte count or echo — is such a copy and is skipped; a
// copy of this request's shape is told only by what follows it: bytes behind a whole reply make
// it suspect (the call fails, gateway_errno::stale_reply) unless they are the same frame again,
// and bytes that arrive between two exchanges are noted (stray_before_last_request()) for the
// caller to ask the earlier exchange again.
class RtuOverTcp final : public GatewayStream {
public:
    int read_registers(int unit, int first, int count, quint16* dest) override;
    int write_register(int unit, int address, quint16 value) override;
    bool stray_before_last_request() const override { return stray_before_request_; }

private:
    int unit_of(const std::vector<std::uint8_t>& frame) const override {
        return frame.empty() ? -1 : frame[0];
    }
    // Sends `request` (unit and PDU; the CRC is added) and reads the reply's frame into
    // `reply`, checked for CRC, unit and function; a read's reply must carry `data_bytes`.
    // 0 or -1 with errno.
    int transact(std::vector<std::uint8_t> request, std::vector<std::uint8_t>& reply,
                 std::size_t data_bytes);
    // One whole frame as its function lays it out, its first byte by `first_by`, its CRC
    // checked. 0 or -1 with errno.
    int take_frame(std::vector<std::uint8_t>& frame, Clock::time_point first_by);

    bool stray_before_request_ = false;
};
