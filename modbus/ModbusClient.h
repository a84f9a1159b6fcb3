#pragma once

#include "modbus/ExchangeLog.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

enum class SerialParity { None = 0, Odd = 1, Even = 2 };
enum class SerialStopBits { One = 1, Two = 2 };

// 'N', 'E' or 'O', as line formats are written ("8E1").
char parity_letter(SerialParity parity);

struct PortAddress;

// What went wrong in one exchange with the drive.
class ModbusError : public std::runtime_error {
public:
    enum class Kind {
        PortOpen,       // the serial port could not be opened or configured
        NotConnected,   // a request while the line is closed
        Timeout,        // no reply within the response time-out
        BadReply,       // damaged or malformed reply (CRC, length, wrong function)
        WrongUnit,      // a reply that carries another drive address than the one asked
        ExceptionReply, // the drive answered with a Modbus exception
        LineError,      // the port failed while sending or receiving (adapter removed)
        InvalidRequest, // a register, count or value outside what Modbus can carry; not sent
    };

    ModbusError(Kind kind, const QString& message, int exception_code = 0);

    Kind kind() const { return kind_; }
    int exception_code() const { return exception_code_; }
    // The Russian text for the engineer, the same as what().
    QString message() const { return QString::fromUtf8(what()); }

private:
    Kind kind_;
    int exception_code_;
};

// Modbus RTU master on one serial line, built on libmodbus. Public settings are applied by the
// next Connect(); every failure throws ModbusError. Requests go one at a time from the caller's
// thread.
class ModbusClient {
public:
    QString SerialPort;
    quint8 UnitIdentifier = 1;
    int Baudrate = 9600;
    SerialParity Parity = SerialParity::Even;
    SerialStopBits StopBits = SerialStopBits::One;
    int ConnectionTimeout = 1000; // milliseconds until a reply begins
    // Longest pause between two characters of a reply, in milliseconds; 0 keeps libmodbus's
    // own 500 ms.
    int ByteTimeout = 0;
    // Where every request sent and its outcome is recorded; none, no record and no cost.
    std::shared_ptr<ExchangeLog> exchange_log;

    ModbusClient();
    ~ModbusClient();
    ModbusClient(const ModbusClient&) = delete;
    ModbusClient& operator=(const ModbusClient&) = delete;

    // Closes an open line first, then opens the port with the settings above.
    void Connect();
    void Disconnect();
    bool Connected() const;
    // Addresses another drive from the next request on, without reopening the line.
    void ChangeUnit(quint8 unit);
    // Drops whatever the adapter has received and forgets the settle a failed request left
    // pending: for a caller that decides itself how long the line must stay quiet.
    void Flush();

    // Function 3: `count` (1..125) registers from `first`; element i is register first + i.
    std::vector<int> ReadHoldingRegisters(int first, int count);
    // Function 6: `value` 0..65535 to `address`.
    void WriteSingleRegister(int address, int value);

private:
    struct Line;

    void connect_network(const PortAddress& address, int unit, int timeout_ms, int byte_timeout_ms);
    void reconnect_if_broken();

    void settle_after_failure();
    [[noreturn]] void fail_request(int function, int address, int saved_errno);
    QString request_text(int function, int address) const;
    // Sends one request through `send` and records it, its outcome and its duration in the
    // exchange log; failures pass on unchanged.
    template <typename Send>
    void logged(int function, int address, int count, std::vector<quint16>& values, Send&& send);

    std::unique_ptr<Line> line_;
    // After a time-out or a damaged reply a late answer may still be on its way; the next
    // request waits until this moment and discards what arrived, so it cannot take that
    // answer for its own.
    std::chrono::steady_clock::time_point quiet_until_{};
    bool dirty_ = false;
};
