#pragma once

#include "model/series/SeriesHistory.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// One fault as the drive keeps it: its code and the raw values of its fields.
struct FaultRecord {
    quint16 code = 0;
    std::vector<quint16> context; // one raw value per field of the series' history
    bool operator==(const FaultRecord&) const = default;
};

struct HistoryTotals {
    std::optional<quint16> run_time;
    std::optional<quint16> power_on_time;
    std::optional<quint16> energy;
    bool operator==(const HistoryTotals&) const = default;
};

// The drive's journal and totals as they were at one time: read from the drive, or from a
// backup that holds its read-only rows.
struct HistorySnapshot {
    QDateTime when;  // UTC
    QString source;  // the backup's path; empty for the drive itself
    std::vector<FaultRecord> faults; // newest first; the empty records (code 0) left out
    HistoryTotals totals;

    // The snapshot of the values `value` gives by code (nothing: the file lacks the code). The
    // records end at the first empty one (the drive fills them from the newest) or at the first
    // one with a value missing (a record is only ever whole).
    static HistorySnapshot from_values(
        const SeriesHistory& history,
        const std::function<std::optional<quint16>(const QString& code)>& value,
        const QDateTime& when, const QString& source);
};
