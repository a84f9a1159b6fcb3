/*
 * Keeps the polled live values in a deque in time order, with gap samples where a line drawn
 * through them must break, trimmed to the capacity from the oldest end. Drive names are stored
 * once in drives_ and samples hold their index. Lookups binary-search on time, and write_csv
 * streams the whole store as a spreadsheet table in 64 KiB batches.
 */
#include "TrendStore.h"

#include "model/base/SystemError.h"

#include <cmath>

#include <QDateTime>

#include <algorithm>
#include <cstdlib>
#include <vector>

QStringList live_value_names() {
    return {QStringLiteral("Статус ПЧ"), QStringLiteral("Uзпт, В"),  QStringLiteral("Uвых, В"),
            QStringLiteral("Iвых, А"),   QStringLiteral("Pвых, Вт"), QStringLiteral("Mвых, %"),
            QStringLiteral("fтек, Гц")};
}

// Drops from the front only, and drives_ never shrinks here, so the drive index of every remaining
// sample stays valid.
void TrendStore::push(TrendSample sample) {
    samples_.push_back(sample);
    while (samples_.size() > capacity_)
        samples_.pop_front();
}

QString trend_drive_name(const LineSettings& line) {
    return QStringLiteral("%1, адрес %2").arg(line.port).arg(line.unit);
}

// Example: last reading at 10000 ms, next at 12500: 2500 > 2000, so a gap at 12500 goes in before
// the reading. At exactly 12000 no gap is added.
void TrendStore::add(qint64 time_ms, const LiveValues& values, const QString& drive) {
    qsizetype index = drives_.indexOf(drive);
    if (index < 0) {
        drives_ << drive;
        index = drives_.size() - 1;
    }
    // Polling that stopped for a while (an action on the whole set, a dialog, a disconnect)
    // leaves no failed poll behind; the silence itself marks the gap. Another drive's values
    // never continue this one's line.
    if (!samples_.empty() && !samples_.back().gap &&
        (time_ms - samples_.back().time_ms > longest_interval_ms ||
         samples_.back().drive != int(index)))
        push({time_ms, true, {}, -1});
    push({time_ms, false, values, int(index)});
}

QString TrendStore::drive_of(const TrendSample& sample) const {
    return sample.drive < 0 ? QString() : drives_.value(sample.drive);
}

void TrendStore::add_gap(qint64 time_ms) {
    // No gap on an empty store or after another gap, so the store never begins with one and never
    // holds two in a row.
    if (samples_.empty() || samples_.back().gap)
        return;
    push({time_ms, true, {}, -1});
}

std::size_t TrendStore::first_at_or_after(qint64 time_ms) const {
    // The binary search relies on the samples being in time order.
    const auto it =
        std::lower_bound(samples_.begin(), samples_.end(), time_ms,
                         [](const TrendSample& sample, qint64 t) { return sample.time_ms < t; });
    return std::size_t(it - samples_.begin());
}

const TrendSample* TrendStore::reading_near(qint64 time_ms, qint64 tolerance_ms) const {
    const std::size_t at = first_at_or_after(time_ms);
    const TrendSample* best = nullptr;
    // When `at` is 0, `at - 1` wraps to the largest size_t and fails the size test below. Only the
    // two neighbours are looked at, and a gap among them is skipped, not looked past. On equal
    // distance the later sample, checked first, stays.
    for (std::size_t i : {at, at - 1}) {
        if (i >= samples_.size() || samples_[i].gap)
            continue;
        const qint64 distance = std::abs(samples_[i].time_ms - time_ms);
        if (distance <= tolerance_ms && (!best || distance < std::abs(best->time_ms - time_ms)))
            best = &samples_[i];
    }
    return best;
}

namespace {

// A spreadsheet under the Russian locale reads a decimal comma and no group separators.
QByteArray csv_number(double value, char format, int precision) {
    // QByteArray::number writes no group separators, so only the point needs changing.
    return QByteArray::number(value, format, precision).replace('.', ',');
}

} // namespace

bool TrendStore::write_csv(QIODevice& out, QString* error) const {
    // The byte-order mark lets a spreadsheet read the file as UTF-8.
    QByteArray text = "\xEF\xBB\xBF";
    text +=
        QStringLiteral("Время;t, с;ПЧ;").toUtf8() + live_value_names().join(u';').toUtf8() + "\r\n";
    // A name with the separator or a quote in it is quoted, as spreadsheets read it.
    std::vector<QByteArray> drive_fields;
    for (const QString& name : drives_) {
        QByteArray field = name.toUtf8();
        if (field.contains(';') || field.contains('"'))
            field = '"' + field.replace("\"", "\"\"") + '"';
        drive_fields.push_back(field);
    }
    // Seconds count from the first sample even when that sample is a gap.
    const qint64 start = samples_.empty() ? 0 : samples_.front().time_ms;
    const auto flush = [&] {
        // A short write counts as a failure as much as an error does.
        if (out.write(text) != text.size()) {
            if (error)
                *error = device_error(out);
            return false;
        }
        text.clear();
        return true;
    };
    for (const TrendSample& s : samples_) {
        text += QDateTime::fromMSecsSinceEpoch(s.time_ms)
                    .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss,zzz"))
                    .toLatin1();
        text += ';' + csv_number(double(s.time_ms - start) / 1000.0, 'f', 3) + ';';
        if (!s.gap && s.drive >= 0)
            text += drive_fields.at(std::size_t(s.drive));
        // A gap still writes all seven separators, keeping its line as wide as a reading's.
        for (const float v : s.values) {
            text += ';';
            if (!s.gap && !std::isnan(v)) // NaN: a value the drive's series does not have
                text += csv_number(double(v), 'g', 7);
        }
        text += "\r\n";
        if (text.size() > 64 * 1024 && !flush())
            return false;
    }
    return flush();
}
