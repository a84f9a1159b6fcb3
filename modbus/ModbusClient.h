#pragma once

#include "modbus/ExchangeLog.h"
#include "modbus/LineSettings.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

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

// Modbus master on one serial line (RTU, built on libmodbus) or through a network gateway
// (Modbus TCP, or RTU frames through TCP). Every failure throws ModbusError.
// Requests go one at a time from the caller's thread; the client belongs to that thread alone,
// settings included.
class ModbusClient {
public:
    ModbusClient();
    ~ModbusClient();
    ModbusClient(const ModbusClient&) = delete;
    ModbusClient& operator=(const ModbusClient&) = delete;

    // Closes an open line first, then opens the port with `settings`. The settings are taken
    // also when the port cannot be opened: they are the line the caller asked for.
    void Connect(const LineSettings& settings);
    // Closes the line; the settings stay for a later Connect(settings()).
    void Disconnect();
    // Closes the line and takes `settings` without opening it: puts a client back as it was.
    void Configure(const LineSettings& settings);
    bool Connected() const;
    // The settings of the last Connect() or Configure(), with the unit ChangeUnit() set.
    const LineSettings& settings() const { return settings_; }
    // Addresses another drive from the next request on, without reopening the line.
    void ChangeUnit(quint8 unit);
    // Drops whatever the adapter has received and forgets the settle a failed request left
    // pending: for a caller that decides itself how long the line must stay quiet.
    void Flush();
    // A reply that came after its request gave up on it: what came in unread (waiting up to
    // `wait` for its first bytes; taken off the line with up to one frame's worth), or through
    // a gateway an answer a request skipped. The drive address it names, -1 when it names
    // none; nothing when nothing came.
    std::optional<int> TakeLateReply(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

    // Through a gateway whose frames carry no id (RTU over TCP), a copy of an earlier reply can
    // stand in for the reply it arrives in front of. True when bytes came in unasked between
    // the last request and the one before it: the reply taken for the one before may have
    // been such a copy, its own reply behind it, and that request is better asked again.
    bool PreviousReplySuspect() const;
    // The same for the last request: bytes that have come in unasked since its reply are
    // dropped; true when there were any on such a line.
    bool TakeStrayInput();
    // Whether replies carry nothing that ties them to their request (RTU over TCP): a copy of
    // the last reply is then told from the next one by its length, so that a reader plans
    // consecutive requests with replies of different lengths.
    bool RepliesCarryNoId() const;

    // When the last request began to go out (after any frame gap) and when its exchange ended
    // (reply taken or given up on), on the monotonic clock: a reading's moment is between.
    struct ExchangeTimes {
        std::chrono::steady_clock::time_point sent{};
        std::chrono::steady_clock::time_point ended{};
    };
    ExchangeTimes LastExchange() const { return last_exchange_; }

    // Function 3: `count` (1..125) registers from `first`; element i is register first + i.
    std::vector<int> ReadHoldingRegisters(int first, int count);
    // Function 6: `value` 0..65535 to `address`.
    void WriteSingleRegister(int address, int value);

    // Where every request sent and its outcome is recorded; none, no record and no cost.
    void set_exchange_log(std::shared_ptr<ExchangeLog> log) { exchange_log_ = std::move(log); }
    const std::shared_ptr<ExchangeLog>& exchange_log() const { return exchange_log_; }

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

    LineSettings settings_;
    std::shared_ptr<ExchangeLog> exchange_log_;
    std::unique_ptr<Line> line_;
    // After a time-out or a damaged reply a late answer may still be on its way; the next
    // request waits until this moment and discards what arrived, so it cannot take that
    // answer for its own.
    std::chrono::steady_clock::time_point quiet_until_{};
    bool dirty_ = false;
    ExchangeTimes last_exchange_;
};
