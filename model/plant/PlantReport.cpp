/*
 * Builds the report of one finished plant snapshot by walking every drive of the inventory in
 * order and pairing it with its row of the snapshot's summary, or with a row made from the
 * inventory when the summary lacks it. Each drive whose row says Read has its file in the snapshot
 * compared with its file in the newest earlier snapshot and with its reference file. differences
 * turns each such comparison into text lines. When the drive's series describes a history, its
 * fault journal, merged across the snapshots, is added too. Only an unreadable summary ends the
 * report; every other failure is kept on the drive it concerns.
 */
#include "PlantReport.h"

#include "model/files/FaultJournal.h"
#include "model/plant/PlantJournal.h"

#include "model/line/ParamSet.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Turns each change compare_values finds (writable codes not in `ignore` whose values differ) into
// a line with the code, its description and both values as text. records.at cannot miss, because
// compare_values only returns codes it took from records. A side without the code shows a fixed
// text in place of a value.
std::vector<PlantReportValue> differences(const ParamRecords& records, const ConfigValues& now,
                                          const ConfigValues& other, const QStringList& ignore,
                                          const QLocale& locale) {
    std::vector<PlantReportValue> values;
    const auto text = [&](const ParamRecord& rec, const std::optional<quint16>& raw) {
        return raw ? value_with_meaning(rec, *raw, locale) : QStringLiteral("нет в файле");
    };
    for (const ValueChange& change : compare_values(records, now, other, ignore)) {
        const ParamRecord& rec = records.at(change.code);
        values.push_back({change.code, description_of(rec), text(rec, change.left),
                          text(rec, change.right)});
    }
    return values;
}

} // namespace

std::optional<PlantReport> make_plant_report(const PlantInventory& inventory,
                                             const QString& inventory_path,
                                             const QString& snapshot, const SeriesSets& sets,
                                             const QLocale& locale, QString* error) {
    // The summary is the one thing the report cannot do without; *error already holds why it
    // failed.
    const auto rows = read_plant_summary(snapshot, error);
    if (!rows)
        return std::nullopt;
    PlantReport report;
    report.inventory = inventory_path;
    report.snapshot = QDir(snapshot).absolutePath();
    report.made_at = QDateTime::currentDateTime();
    // root is the folder holding every snapshot, and name is this snapshot's folder name; together
    // they find the earlier snapshots and the journal's snapshots.
    const QString root = QFileInfo(report.snapshot).absolutePath();
    const QString name = QFileInfo(report.snapshot).fileName();
    // A drive's reference path is taken relative to the inventory file's folder.
    const QString inventory_dir = QFileInfo(inventory_path).absolutePath();

    for (const PlantLine& line : inventory.lines) {
        for (const PlantDrive& drive : line.drives) {
            PlantReportDrive item;
            // The first summary row with the drive's tag is used.
            const auto row = std::find_if(rows->begin(), rows->end(), [&](const auto& r) {
                return r.tag == drive.tag;
            });
            if (row != rows->end()) {
                item.row = *row;
            } else {
                item.row.tag = drive.tag;
                item.row.line = line.name;
                item.row.address = drive.address;
                item.row.series = drive.series;
                item.row.reason = QStringLiteral("нет в снимке");
            }
            // Any drive whose row is not Read, including one given a made-up row, marks the whole
            // report incomplete.
            if (item.row.state != PlantDriveResult::State::Read)
                report.incomplete = true;
            const auto set = sets(drive.series);
            // Receives the reason an earlier snapshot's file fails to read, which the report
            // drops: that drive then just shows no changes since it.
            QString unused;
            std::optional<ConfigValues> now;
            // Only a read drive is compared. A missing series or an unreadable file leaves `now`
            // empty and puts the reason in not_compared, so both comparisons below are skipped.
            if (item.row.state == PlantDriveResult::State::Read) {
                if (!set)
                    item.not_compared = QStringLiteral("серия %1 не найдена").arg(drive.series);
                else
                    now = read_config_values(
                        QDir(snapshot).filePath(drive.tag + QStringLiteral(".csv")),
                        &item.not_compared);
            }
            if (now) {
                // previous_drive_file looks only in snapshots whose names sort before this one,
                // newest first, and returns the first that holds the drive's file.
                if (const QString previous = previous_drive_file(root, name, drive.tag);
                    !previous.isEmpty()) {
                    // Keeps the name of the folder holding the earlier file: for
                    // ".../snapshots/X/tag.csv" this is "X".
                    item.previous = QFileInfo(QFileInfo(previous).absolutePath()).fileName();
                    if (const auto values = read_config_values(previous, &unused))
                        item.since_previous =
                            differences(set->records, *now, *values, drive.ignore, locale);
                }
                // The reference comparison does not depend on the earlier one. A reference that
                // does not read leaves from_reference empty and its reason in reference_error.
                if (!drive.reference.isEmpty()) {
                    item.reference = drive.reference;
                    if (const auto values = read_config_values(
                            QDir(inventory_dir).filePath(drive.reference), &item.reference_error))
                        item.from_reference =
                            differences(set->records, *now, *values, drive.ignore, locale);
                }
            }
            // The journal depends only on the series describing a history, not on whether the
            // drive was read this time.
            if (const DriveSeries* series = set ? series_of(set->records) : nullptr;
                series && series->history) {
                // PlantJournal::snapshots gathers the drive's journal records from the snapshots
                // under root up to this one, and FaultJournal::merge joins them into one journal,
                // from which the rows and the totals text are made.
                const DriveJournal journal{
                    drive.tag, drive.address, {},
                    FaultJournal::merge(*series->history,
                                        PlantJournal::snapshots(*series->history, root,
                                                                drive.tag, name))};
                item.has_journal = true;
                item.faults = JournalText::report_rows(*series->history, journal);
                item.totals_since = JournalText::since_last_text(*series->history, journal);
            }
            report.drives.push_back(std::move(item));
        }
    }
    return report;
}
