#pragma once

#include "modbus/GatewayStream.h"

// Modbus TCP's framing: the MBAP header (transaction id, protocol id 0, length, unit id) and
// the PDU. A reply is taken only when it answers this request: its transaction id, protocol
// id, a length that fits its PDU, the unit asked and the PDU the request calls for. A whole
// frame with an earlier transaction id (a reply sent twice, or one that came after its
// request gave up) is skipped and the wait goes on until the request's time-out. A header
// that cannot be a reply ends the request as a damaged reply.
class ModbusTcp final : public GatewayStream {
public:
    int read_registers(int unit, int first, int count, quint16* dest) override;
    int write_register(int unit, int address, quint16 value) override;

private:
    int unit_of(const std::vector<std::uint8_t>& frame) const override {
        return frame.size() > 6 ? frame[6] : -1; // after transaction, protocol and length
    }
    // Sends `pdu` to `unit` and reads the PDU of the frame that answers it into `reply`,
    // checked for header and unit; an exception reply fails. 0 or -1 with errno.
    int transact(int unit, const std::vector<std::uint8_t>& pdu, std::vector<std::uint8_t>& reply);

    quint16 transaction_ = 0;
};
