#pragma once

#include "model/plant/PlantBackup.h"
#include "model/plant/PlantInventory.h"
#include "model/plant/PlantSnapshot.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

// One parameter of a drive that differs, as a report shows it.
struct PlantReportValue {
    QString code;
    QString description;
    QString now;   // in the snapshot
    QString other; // in the previous snapshot or the reference; "нет в файле" for no line
};

// One drive of a plant report: its row of the snapshot's summary and the parameters behind it.
struct PlantReportDrive {
    PlantDriveResult row;
    // Read, but its parameters could not be compared: why (no series, its file does not read).
    QString not_compared;
    // The previous snapshot's folder name compared with; empty when there is none.
    QString previous;
    std::vector<PlantReportValue> since_previous;
    // The reference file compared with; empty when the drive has none.
    QString reference;
    QString reference_error; // it could not be read
    std::vector<PlantReportValue> from_reference;
    // The drive's fault journal from the snapshots up to this one, newest first (see
    // PlantJournal::report_rows), and its totals' growth since the snapshot before ("с прошлого
    // снимка: 12 ч работы, энергия +300"). `has_journal`: its series describes one.
    bool has_journal = false;
    std::vector<QStringList> faults;
    QString totals_since;
};

// What a plant report says of one snapshot: every drive of the inventory, in its order.
struct PlantReport {
    QString inventory; // the inventory file
    QString snapshot;  // the snapshot's folder
    QDateTime made_at;
    bool incomplete = false; // some drive of the inventory was not read into the snapshot
    std::vector<PlantReportDrive> drives;
};

// The report of `snapshot` (a finished snapshot folder of the plant `inventory`, read from
// `inventory_path`): the summary's rows, and for each drive read the writable parameters, less
// its `ignore` list, that differ from the newest earlier snapshot holding it and from its
// reference. Nothing, with the reason in *error, when the summary cannot be read.
std::optional<PlantReport> make_plant_report(const PlantInventory& inventory,
                                             const QString& inventory_path,
                                             const QString& snapshot, const SeriesSets& sets,
                                             const QLocale& locale, QString* error);
