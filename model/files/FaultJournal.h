#pragma once

#include "model/series/HistorySnapshot.h"
#include "model/series/SeriesHistory.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// One fault of a merged journal.
struct JournalEntry {
    FaultRecord record;
    QDateTime first_seen;    // the time of the first snapshot that held it (UTC)
    QString first_source;    // that snapshot's backup; empty: the drive
    // The latest it can have happened: the first snapshot's time less the power-on hours the
    // drive counted since the fault (it may have been off in between, so it happened at least
    // that long ago). Absent where the series counts no power-on time.
    std::optional<QDateTime> not_later_than;
    // Power-on hours from the fault to the history's newest snapshot.
    std::optional<double> power_on_hours_ago;
    // No snapshot before the one it was first seen in shared a record with it: faults in
    // between may have been pushed out of the drive unseen.
    bool gap_before = false;
};

// The drive's totals at one snapshot and their growth since the one before of the same history.
struct TotalsRow {
    QDateTime when;
    QString source;
    HistoryTotals totals;
    std::optional<double> run_time_delta, power_on_time_delta, energy_delta; // in their units
};

// The history of one control board: its faults newest first and its totals oldest first.
struct DriveHistory {
    std::vector<JournalEntry> faults; // newest first
    std::vector<TotalsRow> totals;    // oldest first
    QDateTime from, to;               // the first and the last snapshot of it
    // How the power-on total went back when this history began (the board before had counted
    // `power_on_before`): a replaced control board. Absent for the first history.
    std::optional<double> power_on_before;
    std::optional<double> power_on_after;
};

// Merges the drive's journal as snapshots of it saw it: the drive keeps a few records and
// shifts them as it trips, so consecutive snapshots overlap. Records are compared whole (code
// and every field), and the longest run of the newest known records that the next snapshot
// starts with is taken for the same faults: two trips with the same code stay two. A power-on
// total lower than the snapshot's before means another control board: a new history begins
// rather than two boards' faults being mixed.
class FaultJournal {
public:
    // Histories oldest first; the snapshots in any order.
    static std::vector<DriveHistory> merge(const SeriesHistory& history,
                                           std::vector<HistorySnapshot> snapshots);

    // The snapshot a backup holds (its read-only rows), taken at `when`; nothing, with the
    // reason in *error, when it does not read.
    static std::optional<HistorySnapshot> read_backup(const SeriesHistory& history,
                                                      const QString& path, const QDateTime& when,
                                                      QString* error);
};
