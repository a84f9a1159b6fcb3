/*
 * Picks out the stored backups that belong to the connected drive by comparing fingerprint
 * registers, rather than trusting port and address alone. of_drive reads the drive's current
 * fingerprint and drops own-place backups that another drive left. It adds backups from other
 * places whose fingerprint fits, but withholds any such place whose time span overlaps the drive's
 * own kept backups. The result is sorted newest first, with notes for whatever was left out. list
 * loads each chosen backup over the drive's values to count what a roll back would write, and
 * last_write takes the newest before-change backup from the same selection.
 */
#include "BackupChoices.h"

#include "model/changes/Rollback.h"
#include "model/line/DriveFingerprint.h"
#include "model/line/ParamSet.h"
#include "model/series/DriveSeries.h"

#include <algorithm>
#include <map>

namespace {

using Clock = DriveFingerprint::Clock;
using Entry = BackupStore::Entry;

QString series_name(const ParamRecords& records) {
    const DriveSeries* series = series_of(records);
    // When the records match no series, the name is empty, and the store is queried with that
    // empty series.
    return series ? series->name : QString();
}

// Where a backup was taken, for the engineer: the name's place, or the plant drive's tag.
QString place_text(const Entry& entry) {
    // A tagged entry holds the plant inventory tag in place, so the text names it as a plant
    // drive.
    if (entry.tagged)
        return QStringLiteral("ПЧ «%1» установки").arg(entry.place);
    return entry.place;
}

} // namespace

DriveBackups BackupChoices::of_drive(const BackupStore& store, const QString& port, int address,
                                     const ParamRecords& drive, const QDateTime& now) {
    const QString series = series_name(drive);
    DriveBackups found;
    // own holds this port and address's backups for the series. all_own is the fallback that shows
    // them all, each with an empty elsewhere.
    const std::vector<Entry> own = store.list(port, address, series);
    const auto all_own = [&] {
        found.entries = own;
        found.elsewhere.assign(own.size(), QString());
        return found;
    };

    // Who the drive is now: its fingerprint registers as just read.
    const Clock::time_point steady_now = Clock::now();
    const DriveFingerprint current = DriveFingerprint::of_records(drive, steady_now);
    const std::vector<DriveFingerprint::Register>& registers = current.registers();
    // With no fingerprint, nothing can be checked, so every own backup is shown. The note appears
    // only when the series has backups beyond this place, since only then was something held back.
    if (!current.given()) {
        // Copies taken elsewhere may be this drive's, or not: nobody can say.
        if (store.everything(series).size() > own.size())
            found.notes << QStringLiteral("по отпечатку этот ПЧ не отличить от других (серия не "
                                          "называет его регистров или ПЧ их не сообщил): "
                                          "показаны копии только этого порта и адреса");
        return all_own();
    }
    // Whether the backup was taken from this drive: its fingerprint, as old as the backup,
    // fits the drive's now. A backup that gives nothing to compare is judged by its place.
    const auto verdict = [&](const Entry& entry) {
        // The backup's age on the wall clock is moved onto the steady clock, so the stored
        // fingerprint is judged as of that moment. Example: a backup taken 2 hours before now is
        // judged at steady_now minus 2 h. A timestamp later than now counts as age 0.
        const auto age = std::chrono::milliseconds(std::max<qint64>(0, entry.when.msecsTo(now)));
        return DriveFingerprint::in_file(
                   entry.path, registers,
                   steady_now - std::chrono::duration_cast<Clock::duration>(age))
            .match(current)
            .verdict;
    };

    std::vector<std::pair<Entry, QString>> kept;
    int others_here = 0;
    // Any verdict but Other keeps an own backup, so one that gives nothing to compare stays by its
    // place. An empty second marks it as the drive's own place.
    for (const Entry& entry : own) {
        if (verdict(entry) == DriveFingerprint::Verdict::Other)
            ++others_here;
        else
            kept.emplace_back(entry, QString());
    }
    if (others_here > 0)
        found.notes << QStringLiteral("не показаны копии этого места, снятые с другого ПЧ "
                                      "(другой отпечаток): %1")
                           .arg(others_here);

    // Backups taken elsewhere that fit, by place.
    std::map<QString, std::vector<Entry>> elsewhere;
    // Other places need a positive Same verdict. Own backups are recognised by path, so none is
    // listed twice.
    for (const Entry& entry : store.everything(series)) {
        const bool mine = std::any_of(own.begin(), own.end(),
                                      [&](const Entry& e) { return e.path == entry.path; });
        if (!mine && verdict(entry) == DriveFingerprint::Verdict::Same)
            elsewhere[(entry.tagged ? QStringLiteral("plant/") : QString()) + entry.place]
                .push_back(entry);
    }
    for (const auto& [place, entries] : elsewhere) {
        // A drive that moved left its old place; backups of both places taken in turn are two
        // drives that the fingerprint cannot tell apart (drives of one batch): not mixed.
        // Plain names, not a structured binding: the lambdas below capture them.
        const auto span = std::minmax_element(
            entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.when < b.when; });
        const auto oldest = span.first;
        const auto newest = span.second;
        // Only own entries (those with an empty second) are tested, so places added earlier in
        // this loop never block later ones. Example: own backups at 10:00 and 14:00, another
        // place's at 11:00 and 13:00. Nothing own lies strictly inside that span, but 10:00 is
        // before the oldest and 14:00 after it, so the place is withheld.
        const bool interleaved = std::any_of(kept.begin(), kept.end(), [&](const auto& k) {
            return k.second.isEmpty() && k.first.when > oldest->when &&
                   k.first.when < newest->when;
        });
        const bool before_and_after =
            std::any_of(kept.begin(), kept.end(),
                        [&](const auto& k) {
                            return k.second.isEmpty() && k.first.when < oldest->when;
                        }) &&
            std::any_of(kept.begin(), kept.end(), [&](const auto& k) {
                return k.second.isEmpty() && k.first.when > oldest->when;
            });
        if (interleaved || before_and_after) {
            found.notes << QStringLiteral("копии «%1» (%2) подходят к этому ПЧ по отпечатку, но "
                                          "там в то же время был неотличимый от него ПЧ: не "
                                          "показаны")
                               .arg(place_text(entries.front()))
                               .arg(entries.size());
            continue;
        }
        for (const Entry& entry : entries)
            kept.emplace_back(entry, place_text(entry));
    }
    // Sorting is by time, newest first. The stable sort keeps the order of insertion among equal
    // times: own entries first, then other places in key order.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return a.first.when > b.first.when;
    });
    for (auto& [entry, where] : kept) {
        found.entries.push_back(std::move(entry));
        found.elsewhere.push_back(std::move(where));
    }
    return found;
}

std::vector<BackupChoice> BackupChoices::list(const BackupStore& store, const QString& port,
                                              int address, const ParamRecords& drive,
                                              QStringList* notes) {
    // Each backup loads into a fresh copy of base, so one file's values never leak into the next
    // file's count.
    ParamRecords base = drive;
    take_device_values(base);
    DriveBackups backups = of_drive(store, port, address, drive);
    if (notes)
        *notes = backups.notes;
    std::vector<BackupChoice> choices;
    for (std::size_t i = 0; i < backups.entries.size(); ++i) {
        BackupChoice choice{std::move(backups.entries[i]), -1, {}, backups.elsewhere[i]};
        ParamRecords loaded = base;
        // A non-empty error leaves differing at -1, the mark of a file that does not read.
        choice.error = Rollback::load(choice.entry.path, loaded);
        if (choice.error.isEmpty())
            choice.differing = int(pending_writes(loaded).size());
        choices.push_back(std::move(choice));
    }
    return choices;
}

QString BackupChoices::last_write(const BackupStore& store, const QString& port, int address,
                                  const ParamRecords& drive) {
    // Entries are newest first, so the first BeforeChange entry is the latest one; roll back
    // backups carry another kind and are passed over.
    for (const BackupStore::Entry& entry : of_drive(store, port, address, drive).entries)
        if (entry.kind == BackupStore::Kind::BeforeChange)
            return entry.path;
    return {};
}
