/*
 * Builds a drive's fault and totals history from dated snapshots, and reads one snapshot from a
 * saved configuration file. merge sorts the snapshots by time and opens a new history whenever the
 * power-on time falls below the last one seen. Within a history, each snapshot adds only the
 * faults that follow the part of its journal already known, and a totals row with deltas from the
 * previous row. A second pass sets each fault's hours before the history's latest power-on time,
 * and reverses the faults to newest first. read_backup keeps the values of the history's codes
 * from the file's lines and hands them to HistorySnapshot::from_values.
 */
#include "FaultJournal.h"

#include "model/base/InputFile.h"
#include "model/files/ConfigFile.h"

#include <QFile>
#include <QHash>

#include <algorithm>

namespace {

// Empty when either the raw register or the total's description is missing; otherwise the raw
// value is scaled by the total's decimals.
std::optional<double> in_units(std::optional<quint16> raw, const std::optional<HistoryTotal>& total) {
    if (!raw || !total)
        return std::nullopt;
    return history_value(*raw, total->decimals);
}

// Empty unless both values are present, so a delta is never taken against a missing reading.
std::optional<double> delta(std::optional<double> now, std::optional<double> before) {
    if (!now || !before)
        return std::nullopt;
    return *now - *before;
}

// The longest k such that the last k of `known` (oldest first) are the first k of `seen`.
std::size_t overlap(const std::vector<JournalEntry>& known, const std::vector<FaultRecord>& seen) {
    // The largest k is tried first, so the first match is the longest overlap. Example: known
    // ending A,B,C and seen B,C,D: k=3 fails, k=2 matches B,C, so only D is new.
    for (std::size_t k = std::min(known.size(), seen.size()); k > 0; --k) {
        bool same = true;
        for (std::size_t i = 0; i < k && same; ++i)
            same = known[known.size() - k + i].record == seen[i];
        if (same)
            return k;
    }
    return 0;
}

} // namespace

std::vector<DriveHistory> FaultJournal::merge(const SeriesHistory& history,
                                              std::vector<HistorySnapshot> snapshots) {
    // Stable, so snapshots with equal times keep the order they were given in.
    std::stable_sort(snapshots.begin(), snapshots.end(),
                     [](const HistorySnapshot& a, const HistorySnapshot& b) {
                         return a.when < b.when;
                     });
    const int on_field = history.field_of(HistoryRole::PowerOnTime);
    std::vector<DriveHistory> out;
    std::vector<std::vector<JournalEntry>> oldest_first; // per history
    std::optional<double> last_power_on;
    for (const HistorySnapshot& s : snapshots) {
        const std::optional<double> power_on = in_units(s.totals.power_on_time, history.power_on_time);
        // A snapshot lacking a power-on time, or coming before any was seen, never starts a new
        // history.
        if (out.empty() || (power_on && last_power_on && *power_on < *last_power_on)) {
            DriveHistory h;
            h.from = s.when;
            if (!out.empty()) {
                h.power_on_before = last_power_on;
                h.power_on_after = power_on;
            }
            out.push_back(std::move(h));
            oldest_first.emplace_back();
        }
        // Only present values are kept, so a snapshot without a power-on time does not hide a
        // later drop.
        if (power_on)
            last_power_on = power_on;
        DriveHistory& h = out.back();
        std::vector<JournalEntry>& known = oldest_first.back();
        h.to = s.when;

        // The snapshot lists faults newest first; reversed here to line up with the known entries,
        // which are kept oldest first.
        std::vector<FaultRecord> seen(s.faults.rbegin(), s.faults.rend()); // oldest first
        const std::size_t k = overlap(known, seen);
        for (std::size_t i = k; i < seen.size(); ++i) {
            JournalEntry e;
            e.record = seen[i];
            e.first_seen = s.when;
            e.first_source = s.source;
            // A full journal that shares nothing with what was known: older faults may have
            // been pushed out of it unseen.
            e.gap_before = i == k && k == 0 && !known.empty() &&
                           seen.size() == std::size_t(history.faults.size());
            // Example: power-on 100.0 h now and 98.5 h in the fault's context give 1.5 h, so the
            // fault is dated no later than 5400 s before this snapshot.
            if (power_on && on_field >= 0 && std::size_t(on_field) < e.record.context.size()) {
                const double at_fault =
                    history_value(e.record.context[on_field], history.fields[on_field].decimals);
                if (at_fault <= *power_on)
                    e.not_later_than = s.when.addSecs(-qint64((*power_on - at_fault) * 3600));
            }
            known.push_back(std::move(e));
        }

        // Deltas are taken against the previous row of this history only; a row with no totals at
        // all is dropped below.
        TotalsRow row{s.when, s.source, s.totals, {}, {}, {}};
        if (!h.totals.empty()) {
            const TotalsRow& before = h.totals.back();
            row.run_time_delta = delta(in_units(s.totals.run_time, history.run_time),
                                       in_units(before.totals.run_time, history.run_time));
            row.power_on_time_delta = delta(power_on, in_units(before.totals.power_on_time,
                                                            history.power_on_time));
            row.energy_delta = delta(in_units(s.totals.energy, history.energy),
                                     in_units(before.totals.energy, history.energy));
        }
        if (s.totals.run_time || s.totals.power_on_time || s.totals.energy)
            h.totals.push_back(row);
    }
    // power_on_now ends as the last present power-on time among the history's rows.
    for (std::size_t i = 0; i < out.size(); ++i) {
        DriveHistory& h = out[i];
        std::optional<double> power_on_now;
        for (const TotalsRow& row : h.totals)
            if (const auto p = in_units(row.totals.power_on_time, history.power_on_time))
                power_on_now = p;
        for (JournalEntry& e : oldest_first[i]) {
            if (power_on_now && on_field >= 0 && std::size_t(on_field) < e.record.context.size())
                e.power_on_hours_ago =
                    *power_on_now -
                    history_value(e.record.context[on_field], history.fields[on_field].decimals);
        }
        h.faults.assign(std::make_move_iterator(oldest_first[i].rbegin()),
                        std::make_move_iterator(oldest_first[i].rend()));
    }
    return out;
}

std::optional<HistorySnapshot> FaultJournal::read_backup(const SeriesHistory& history,
                                                         const QString& path,
                                                         const QDateTime& when, QString* error) {
    QFile file;
    // On failure the reason goes into *error and no snapshot is returned.
    if (QString problem = open_config_file(file, path); !problem.isEmpty()) {
        *error = problem;
        return std::nullopt;
    }
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return std::nullopt;
    }
    QHash<QString, quint16> values;
    const QStringList wanted = history.codes();
    // Drops a UTF-8 byte-order mark so the first line's code reads as written.
    QByteArray body = text.startsWith("\xEF\xBB\xBF") ? text.mid(3) : text;
    // Turning CR into LF makes CR LF, LF and CR line ends all split; the empty lines this leaves
    // fail to parse. A code on several lines keeps its last value, and the address field is not
    // checked.
    for (const QByteArrayView line : body.replace('\r', '\n').split('\n'))
        if (const auto parsed = parse_config_line(line); parsed && wanted.contains(parsed->code))
            values.insert(parsed->code, parsed->value);
    // from_values asks the lambda for each code; a code that no line gave reads as empty.
    return HistorySnapshot::from_values(
        history,
        [&](const QString& code) -> std::optional<quint16> {
            const auto it = values.constFind(code);
            return it == values.constEnd() ? std::nullopt : std::optional<quint16>(*it);
        },
        when, path);
}
