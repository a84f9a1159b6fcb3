#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <cstdint>
#include <vector>

// A Modbus RTU master's framing carried through a TCP stream, as a serial device server in
// transparent mode passes it between the socket and its serial port: unit, PDU and CRC, the
// reply's length worked out from its function code and byte count as on a serial line, the
// response time-out until the reply's first byte and the byte time-out between the next ones.
// libmodbus has no such backend. Errors come back as libmodbus's do: -1 with errno set to a
// system error or to libmodbus's codes (EMBBADCRC, EMBXILFUN + n, ...), so that the client
// reports them the same way on every transport.
class RtuOverTcp {
public:
    RtuOverTcp() = default;
    ~RtuOverTcp();
    RtuOverTcp(const RtuOverTcp&) = delete;
    RtuOverTcp& operator=(const RtuOverTcp&) = delete;

    // Connects within the response time-out. 0, or -1 with errno.
    int connect(const QString& host, int port);
    void close();
    bool is_open() const { return fd_ >= 0; }
    void set_timeouts(std::chrono::milliseconds response, std::chrono::milliseconds byte);

    // Function 3 and 6 to `unit`; 0 (or the count read), or -1 with errno.
    int read_registers(int unit, int first, int count, quint16* dest);
    int write_register(int unit, int address, quint16 value);
    // Drops whatever has arrived and not been read.
    void flush();
    // What has arrived and not been read (at most `max` bytes), waiting up to `wait` for it.
    std::vector<std::uint8_t> take_pending(std::chrono::milliseconds wait, std::size_t max);

private:
    // Sends `request` (unit and PDU; the CRC is added) and reads the reply's frame into
    // `reply`, checked for CRC, unit and function. 0 or -1 with errno.
    int transact(std::vector<std::uint8_t> request, std::vector<std::uint8_t>& reply);
    // Reads exactly `n` more bytes into `into`; the first waits `first_wait`, the others the
    // byte time-out. 0 or -1 with errno.
    int take(std::vector<std::uint8_t>& into, std::size_t n, std::chrono::milliseconds first_wait);

    int fd_ = -1;
    std::chrono::milliseconds response_timeout_{1000};
    std::chrono::milliseconds byte_timeout_{500};
};
