#pragma once

#include <QString>
#include <QtGlobal>

#include <deque>
#include <mutex>
#include <vector>

// One request on the line and its outcome.
struct ExchangeEntry {
    quint64 sequence = 0;        // set by the log: 1 for the first entry ever recorded
    qint64 time_ms = 0;          // when the request was sent, milliseconds since the epoch
    int unit = 0;                // drive address
    int function = 0;            // 3 read, 6 write
    int address = 0;             // first register
    int count = 1;               // registers read; 1 for a write
    std::vector<quint16> values; // read: the registers returned; write: the value sent
    bool ok = true;
    QString error;          // the failure's text when !ok
    qint64 duration_us = 0; // from sending the request to its outcome
};

// The last requests on the line, shared between the thread that talks to the drive and the
// window that shows them. Bounded: the oldest entries are dropped beyond the capacity.
class ExchangeLog {
public:
    static constexpr std::size_t default_capacity = 10000;

    explicit ExchangeLog(std::size_t capacity = default_capacity) : capacity_(capacity) {}

    void record(ExchangeEntry entry);
    // The entries recorded after `sequence`, oldest first (all of them for 0).
    std::vector<ExchangeEntry> since(quint64 sequence) const;
    // Drops every entry; sequence numbers go on from where they were.
    void clear();
    std::size_t size() const;
    std::size_t capacity() const { return capacity_; }

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<ExchangeEntry> entries_;
    quint64 last_sequence_ = 0;
};

// One entry as a line of text: time, unit, function, register or range, duration, then the
// values or the failure's cause. Fields are padded so that lines stand in columns.
QString exchange_text(const ExchangeEntry& entry);
