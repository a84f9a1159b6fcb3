// The client's handling of what a network gateway sends back, over Modbus TCP and over RTU
// frames through TCP. An input is: a byte choosing the transport, the request (a read or a
// write) and, for Modbus TCP, whether the request's transaction id is stamped on the stream's
// first frame; a byte choosing the read's count (1..125); then the stream the gateway sends
// in answer, in pieces of the input's choosing, each a length byte and as many bytes, each
// piece a write of its own. Whatever the bytes and wherever they are cut: no crash, no read
// past a buffer, no hang beyond the time-outs, a failure is one of the reply kinds, and a
// reply is taken only when it answers the request and then gives exactly the values it
// carries.
#include "modbus/ModbusClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr quint8 unit = 7;
constexpr int first_register = 0x1000;
constexpr int written_register = 0x2000;
constexpr int written_value = 6;

using Bytes = std::vector<std::uint8_t>;

quint16 crc16(const std::uint8_t* p, std::size_t n) {
    quint16 crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

// The PDU a correct reply carries: a read's function, byte count and values, a write's echo.
bool answers(const std::uint8_t* pdu, std::size_t length, bool read, int count) {
    if (read)
        return length == 2 + 2 * std::size_t(count) && pdu[0] == 3 && pdu[1] == 2 * count;
    const std::uint8_t echo[5] = {6, written_register >> 8, 0, 0, written_value};
    return length == 5 && std::equal(echo, echo + 5, pdu);
}

// Where the PDU of the reply the client must take begins in `stream`, if there is one:
// over RTU the first frame, over Modbus TCP the first whole frame with the request's
// transaction id after whole frames with other ids, every header before it sound.
std::optional<std::size_t> reply_at(const Bytes& s, bool rtu, bool read, int count,
                                    quint16 transaction) {
    if (rtu) {
        const std::size_t length = read ? 5 + 2 * std::size_t(count) : 8;
        if (s.size() < length || s[0] != unit)
            return std::nullopt;
        const quint16 crc = crc16(s.data(), length - 2);
        if (s[length - 2] != (crc & 0xFF) || s[length - 1] != (crc >> 8))
            return std::nullopt;
        return answers(s.data() + 1, length - 3, read, count) ? std::optional<std::size_t>(1)
                                                              : std::nullopt;
    }
    for (std::size_t at = 0; s.size() - at >= 7;) {
        const std::size_t length = std::size_t((s[at + 4] << 8) | s[at + 5]);
        if (s[at + 2] != 0 || s[at + 3] != 0 || length < 2 || length > 254 ||
            s.size() - at - 6 < length)
            return std::nullopt;
        if (((s[at] << 8) | s[at + 1]) != transaction) {
            at += 6 + length;
            continue;
        }
        if (s[at + 6] != unit || !answers(s.data() + at + 7, length - 1, read, count))
            return std::nullopt;
        return at + 7;
    }
    return std::nullopt;
}

// A gateway on 127.0.0.1 that the client is connected to.
struct Gateway {
    int listener = -1;
    int peer = -1;
    ModbusClient client;

    explicit Gateway(bool rtu) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            std::abort();
        LineSettings line;
        line.port = QStringLiteral("%1://127.0.0.1:%2")
                        .arg(rtu ? QStringLiteral("rtu+tcp") : QStringLiteral("tcp"))
                        .arg(ntohs(address.sin_port));
        line.unit = unit;
        line.response_timeout_ms = 20;
        line.byte_timeout_ms = 5;
        client.Connect(line);
        peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            std::abort();
        const int on = 1;
        ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    // The request the client sent, once it is whole: `length` bytes.
    Bytes request(std::size_t length) const {
        Bytes got(length);
        for (std::size_t have = 0; have < length;) {
            pollfd p{peer, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1)
                std::abort(); // the client sent no request
            const ssize_t r = ::recv(peer, got.data() + have, length - have, 0);
            if (r <= 0)
                std::abort();
            have += std::size_t(r);
        }
        return got;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Gateway mbap(false);
    static Gateway rtu_gateway(true);
    if (size < 2)
        return 0;
    const bool rtu = data[0] & 1;
    const bool read = data[0] & 2;
    const bool stamp_first = data[0] & 4;
    const bool stamp_last = data[0] & 8;
    const int count = 1 + data[1] % 125;
    std::vector<Bytes> pieces;
    for (std::size_t at = 2; at < size && pieces.size() < 64;) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        pieces.emplace_back(data + at + 1, data + at + 1 + length);
        at += 1 + length;
    }
    Gateway& gateway = rtu ? rtu_gateway : mbap;

    Bytes stream;
    quint16 transaction = 0;
    std::thread server([&] {
        const Bytes request = gateway.request(rtu ? 8 : 12);
        transaction = quint16((request[0] << 8) | request[1]);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            Bytes piece = pieces[i];
            const bool stamped = (i == 0 && stamp_first) || (i + 1 == pieces.size() && stamp_last);
            if (!rtu && stamped && piece.size() >= 2) {
                piece[0] = request[0];
                piece[1] = request[1];
            }
            stream.insert(stream.end(), piece.begin(), piece.end());
            if (!piece.empty() &&
                ::send(gateway.peer, piece.data(), piece.size(), MSG_NOSIGNAL) < 0)
                std::abort();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });

    std::optional<std::vector<int>> values;
    try {
        if (read)
            values = gateway.client.ReadHoldingRegisters(first_register, count);
        else
            gateway.client.WriteSingleRegister(written_register, written_value);
        if (!values)
            values.emplace();
    } catch (const ModbusError& e) {
        using Kind = ModbusError::Kind;
        if (e.kind() != Kind::Timeout && e.kind() != Kind::BadReply &&
            e.kind() != Kind::WrongUnit && e.kind() != Kind::ExceptionReply)
            std::abort();
    }
    server.join();
    if (!values)
        return 0;
    // Taken: it must be the reply to this request, with these values.
    const std::optional<std::size_t> at = reply_at(stream, rtu, read, count, transaction);
    if (!at)
        std::abort();
    for (int i = 0; read && i < count; ++i)
        if ((*values)[std::size_t(i)] != ((stream[*at + 2 + 2 * i] << 8) | stream[*at + 3 + 2 * i]))
            std::abort();
    return 0;
}
