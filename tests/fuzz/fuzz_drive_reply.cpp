// The client's handling of whatever comes back from the line: the fuzzer's bytes are the reply
// on a pseudo-terminal to one request (a read of 1..125 registers or a write, chosen by the
// first bytes). Whatever the bytes: no crash, no hang beyond the time-outs, a failure is one of
// the reply kinds, and a reply is taken only when it is a whole, correct frame for the request
// (address, function, length, CRC) and then gives exactly the values it carries.
#include "modbus/ModbusClient.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

namespace {

constexpr quint8 unit = 7;

quint16 crc16(const uint8_t* p, size_t n) {
    quint16 crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

// The frame a correct reply starts with: address, function, then the rest, CRC low byte first.
bool whole_frame(const uint8_t* p, size_t size, size_t length, int function) {
    if (size < length || p[0] != unit || p[1] != function)
        return false;
    const quint16 crc = crc16(p, length - 2);
    return p[length - 2] == (crc & 0xFF) && p[length - 1] == (crc >> 8);
}

struct Line {
    int master = -1;
    ModbusClient client;

    Line() {
        int slave = -1;
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            std::abort();
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        LineSettings line;
        line.port = QString::fromLocal8Bit(name);
        line.unit = unit;
        line.baud = 57600;
        line.response_timeout_ms = 20;
        line.byte_timeout_ms = 5;
        client.Connect(line);
        ::close(slave); // the client holds its own descriptor
    }

    void drain() const {
        char junk[512];
        while (::read(master, junk, sizeof junk) > 0) {
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Line line;
    if (size < 2)
        return 0;
    const bool read = data[0] & 1;
    const int count = 1 + data[1] % 125;
    const uint8_t* reply = data + 2;
    const size_t reply_size = size - 2;

    line.client.Flush();
    line.drain();
    // The reply goes out once the request is in: the client drops what came before it.
    std::thread drive([&] {
        std::size_t heard = 0;
        char request[8];
        while (heard < sizeof request) {
            pollfd p{line.master, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1)
                std::abort(); // the client sent no request
            const ssize_t r = ::read(line.master, request + heard, sizeof request - heard);
            if (r > 0)
                heard += std::size_t(r);
        }
        if (reply_size > 0)
            (void)!::write(line.master, reply, reply_size); // a full pty buffer: a cut reply
    });
    try {
        if (read) {
            const std::vector<int> values = line.client.ReadHoldingRegisters(0x1000, count);
            const size_t length = 5 + 2 * size_t(count);
            if (!whole_frame(reply, reply_size, length, 3) || reply[2] != 2 * count ||
                values.size() != size_t(count))
                std::abort();
            for (int i = 0; i < count; ++i)
                if (values[size_t(i)] != (reply[3 + 2 * i] << 8 | reply[4 + 2 * i]))
                    std::abort();
        } else {
            line.client.WriteSingleRegister(0x2000, 6);
            // The echo of the request: register 0x2000, value 6.
            if (!whole_frame(reply, reply_size, 8, 6) || reply[2] != 0x20 || reply[3] != 0 ||
                reply[4] != 0 || reply[5] != 6)
                std::abort();
        }
    } catch (const ModbusError& e) {
        using Kind = ModbusError::Kind;
        if (e.kind() != Kind::Timeout && e.kind() != Kind::BadReply &&
            e.kind() != Kind::WrongUnit && e.kind() != Kind::ExceptionReply)
            std::abort();
    }
    drive.join();
    line.drain();
    return 0;
}
