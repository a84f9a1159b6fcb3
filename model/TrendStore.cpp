/*
 * Keeps a bounded, time-ordered series of live readings with markers for polling gaps, finds the
 * reading nearest a moment and exports the series as CSV. Every insertion goes through push, which
 * drops the oldest samples beyond capacity_. add and add_gap never put a marker first or two in a
 * row. The binary search in first_at_or_after assumes samples arrive in non-decreasing time.
 */
#include "TrendStore.h"

#include <QDateTime>

#include <algorithm>
#include <cstdlib>

QStringList live_value_names() {
    return {QStringLiteral("Статус ПЧ"), QStringLiteral("Uзпт, В"),  QStringLiteral("Uвых, В"),
            QStringLiteral("Iвых, А"),   QStringLiteral("Pвых, Вт"), QStringLiteral("Mвых, %"),
            QStringLiteral("fтек, Гц")};
}

void TrendStore::push(TrendSample sample) {
    samples_.push_back(sample);
    while (samples_.size() > capacity_)
        samples_.pop_front();
}

void TrendStore::add(qint64 time_ms, const LiveValues& values) {
    // Polling that stopped for a while (an action on the whole set, a dialog, a disconnect)
    // leaves no failed poll behind; the silence itself marks the gap.
    if (!samples_.empty() && !samples_.back().gap &&
        time_ms - samples_.back().time_ms > longest_interval_ms)
        push({time_ms, true, {}});
    push({time_ms, false, values});
}

void TrendStore::add_gap(qint64 time_ms) {
    if (samples_.empty() || samples_.back().gap)
        return;
    push({time_ms, true, {}});
}

std::size_t TrendStore::first_at_or_after(qint64 time_ms) const {
    const auto it =
        std::lower_bound(samples_.begin(), samples_.end(), time_ms,
                         [](const TrendSample& sample, qint64 t) { return sample.time_ms < t; });
    return std::size_t(it - samples_.begin());
}

const TrendSample* TrendStore::reading_near(qint64 time_ms, qint64 tolerance_ms) const {
    const std::size_t at = first_at_or_after(time_ms);
    const TrendSample* best = nullptr;
    // When at is 0, at - 1 wraps past zero and fails the size test. Example: samples at 1000 and
    // 1300, time 1200, tolerance 150: the distances are 100 and 200, so the 1300 sample wins.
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
    return QByteArray::number(value, format, precision).replace('.', ',');
}

} // namespace

bool TrendStore::write_csv(QIODevice& out, QString* error) const {
    // The UTF-8 byte order mark makes a spreadsheet read the non-ASCII header as UTF-8.
    QByteArray text = "\xEF\xBB\xBF";
    text +=
        QStringLiteral("Время;t, с;").toUtf8() + live_value_names().join(u';').toUtf8() + "\r\n";
    const qint64 start = samples_.empty() ? 0 : samples_.front().time_ms;
    const auto flush = [&] {
        if (out.write(text) != text.size()) {
            if (error)
                *error = out.errorString();
            return false;
        }
        text.clear();
        return true;
    };
    for (const TrendSample& s : samples_) {
        text += QDateTime::fromMSecsSinceEpoch(s.time_ms)
                    .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss,zzz"))
                    .toLatin1();
        // Seconds since the first sample: a sample 1500 ms later gives 1,500.
        text += ';' + csv_number(double(s.time_ms - start) / 1000.0, 'f', 3);
        for (const float v : s.values) {
            text += ';';
            // A gap row keeps its separators but leaves its value cells empty.
            if (!s.gap)
                text += csv_number(double(v), 'g', 7);
        }
        text += "\r\n";
        // Flushing every 64 KiB keeps a long series out of memory; a short write ends the export
        // with the device's reason.
        if (text.size() > 64 * 1024 && !flush())
            return false;
    }
    return flush();
}
