#pragma once

#include "modbus/GatewayStream.h"

// A Modbus RTU master's framing carried through a TCP stream, as a serial device server in
// transparent mode passes it between the socket and its serial port: unit, PDU and CRC, the
// response time-out until the reply's first byte and the byte time-out between the next ones.
// libmodbus has no such backend. A reply is read only as far as the frame this request
// expects: a byte count or a function that does not fit the request ends the read as a
// damaged reply. RTU framing carries no transaction id: a copy of an earlier reply that
// arrives after the next request went out cannot be told from that request's reply.
class RtuOverTcp final : public GatewayStream {
public:
    int read_registers(int unit, int first, int count, quint16* dest) override;
    int write_register(int unit, int address, quint16 value) override;

private:
    int unit_of(const std::vector<std::uint8_t>& frame) const override {
        return frame.empty() ? -1 : frame[0];
    }
    // Sends `request` (unit and PDU; the CRC is added) and reads the reply's frame into
    // `reply`, checked for CRC, unit and function; a read's reply must carry `data_bytes`.
    // 0 or -1 with errno.
    int transact(std::vector<std::uint8_t> request, std::vector<std::uint8_t>& reply,
                 std::size_t data_bytes);
};
