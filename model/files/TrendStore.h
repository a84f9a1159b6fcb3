#pragma once

#include "modbus/LineSettings.h"

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <deque>

// One poll of the drive: the status, then the six live values in their units.
using LiveValues = std::array<float, 7>;

// The names of the seven live values with their units, as the monitor shows them.
QStringList live_value_names();

// The drive a reading is from, as the trend file names it: "/dev/ttyUSB0, адрес 7",
// "tcp://192.0.2.10:502, адрес 3".
QString trend_drive_name(const LineSettings& line);

struct TrendSample {
    qint64 time_ms = 0; // milliseconds since the epoch
    bool gap = false;   // no reading here: a line drawn through the samples breaks
    LiveValues values{};
    int drive = -1; // index in TrendStore::drives(); -1 for a gap
};

// The live values of the last day, gaps in polling kept as gaps. Oldest samples are dropped
// beyond the capacity.
class TrendStore {
public:
    static constexpr std::size_t day_at_2_hz = 24 * 60 * 60 * 2;
    // Polls come every 500 ms; a longer silence than this between readings is a gap.
    static constexpr qint64 longest_interval_ms = 2000;

    explicit TrendStore(std::size_t capacity = day_at_2_hz) : capacity_(capacity) {}

    // A reading from `drive`. A reading from another drive than the last one starts a new
    // stretch: a gap comes first.
    void add(qint64 time_ms, const LiveValues& values, const QString& drive = {});
    // A failed poll. Several in a row make one gap.
    void add_gap(qint64 time_ms);
    void clear() {
        samples_.clear();
        drives_.clear();
    }

    const std::deque<TrendSample>& samples() const { return samples_; }
    // The name of the drive a sample is from; empty for a gap.
    QString drive_of(const TrendSample& sample) const;
    std::size_t capacity() const { return capacity_; }
    // Index of the first sample at or after `time_ms`.
    std::size_t first_at_or_after(qint64 time_ms) const;
    // The reading nearest to `time_ms`, if one lies within `tolerance_ms`; gaps are no readings.
    const TrendSample* reading_near(qint64 time_ms, qint64 tolerance_ms) const;

    // Writes the samples as a table for a spreadsheet: UTF-8 with a byte-order mark, CR LF,
    // fields separated by ';', decimal comma, a header line, then one line per sample: the
    // date and time (dd.MM.yyyy HH:mm:ss,zzz), seconds since the first sample, the drive (port
    // or gateway, address), the status and the six values. A gap is a line with its time and
    // empty fields. On a failed write
    // returns false with the device's reason in *error.
    bool write_csv(QIODevice& out, QString* error = nullptr) const;

private:
    void push(TrendSample sample);

    std::size_t capacity_;
    std::deque<TrendSample> samples_;
    QStringList drives_; // every drive read from, in the order first seen
};
