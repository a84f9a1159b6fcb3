#pragma once

#include "model/base/OrderedMap.h"
#include "tables/ParamRecord.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

// What became of one drive in a plant backup: one row of the snapshot's summary.
struct PlantDriveResult {
    enum class State { Read, Failed, Stopped };

    QString tag;
    QString line;
    int address = 0;
    QString series;
    State state = State::Stopped;
    QString reason; // why it was not read
    // Against the drive's file in the newest earlier snapshot that has one; nullopt: none.
    std::optional<QStringList> changed;
    // Against its reference file; nullopt: no reference. `reference_error`: it did not read.
    std::optional<QStringList> differs;
    QString reference_error;
};

// Raw register values by code, as a configuration file holds them.
using ConfigValues = std::map<QString, quint16>;

// One snapshot of a plant: a folder named by the time it was started, with one configuration
// file per drive, named by its tag, and summary.csv. It is written under a hidden name and gets
// its own name only when the run has ended and the summary is on the disk, so a folder with a
// time for its name is always a finished run (a run that was stopped says so in its summary).
class PlantSnapshot {
public:
    // "2026-12-14T16-35-00": the local time, a name every file system takes.
    static QString folder_name(const QDateTime& when);
    // A snapshot's folder as a person reads its time: "14.12.2026 16:35:00" (the folder's own
    // name when it is not a time).
    static QString time_text(const QString& folder);
    // Starts a snapshot in `root` (made if missing), named by `when` or, when a snapshot of that
    // second exists, by the next free second. Nothing, with the reason in *error, when the
    // folder cannot be made.
    static std::optional<PlantSnapshot> begin(const QString& root, const QDateTime& when,
                                              QString* error);

    const QString& root() const { return root_; }
    const QString& name() const { return name_; }
    // The finished snapshot's folder.
    QString path() const;

    // Writes the drive's values as the configuration file "TAG.csv". The reason of a failure.
    QString save_drive(const QString& tag, const CodeList& codes,
                       const OrderedMap<ParamRecord>& records) const;
    // Writes summary.csv and gives the folder its name. The reason of a failure, in which case
    // the folder keeps its hidden name.
    QString finish(const std::vector<PlantDriveResult>& drives) const;

    // The hidden folder the snapshot is written in until it is finished.
    QString working() const;

private:
    PlantSnapshot(QString root, QString name) : root_(std::move(root)), name_(std::move(name)) {}

    QString root_;
    QString name_;
};

// summary.csv's text: a header line, then a row a drive, fields quoted where they need it.
QByteArray plant_summary_csv(const std::vector<PlantDriveResult>& drives);
// The rows of a snapshot's summary.csv as plant_summary_csv() wrote them; nothing, with the
// reason in *error, when it does not open or read as one.
std::optional<std::vector<PlantDriveResult>> read_plant_summary(const QString& snapshot,
                                                                 QString* error);
// "прочитан", "ошибка" or "не прочитан", as the summary says it.
QString plant_state_text(PlantDriveResult::State state);

// The newest finished snapshot in `root` whose name sorts before `before` (empty: any) and that
// holds the drive's file: that file, or empty when there is none.
QString previous_drive_file(const QString& root, const QString& before, const QString& tag);
// For every drive that has a file in a finished snapshot of `root`: its tag and the newest such
// snapshot's folder. Each snapshot's folder is listed once, however many drives there are.
std::map<QString, QString> latest_snapshot_by_tag(const QString& root);
// Where a plant's snapshots go unless told otherwise: "snapshots" beside its inventory file.
QString default_snapshots_dir(const QString& inventory_path);

// A configuration file's values by code (the later of two lines wins); lines that do not read
// are passed over. Nothing, with the reason in *error, when the file does not open or read.
std::optional<ConfigValues> read_config_values(const QString& path, QString* error);

// One writable parameter whose values differ between two files; a side without a value is a
// file without a line for it.
struct ValueChange {
    QString code;
    std::optional<quint16> left;
    std::optional<quint16> right;
};
// The writable codes of the series' `records`, not in `ignore`, whose values differ between
// `left` and `right`, in record order. Read-only parameters (counters, versions) are left out.
std::vector<ValueChange> compare_values(const OrderedMap<ParamRecord>& records,
                                        const ConfigValues& left, const ConfigValues& right,
                                        const QStringList& ignore);

// The codes of compare_values() between the records' device values and `other`.
QStringList changed_codes(const OrderedMap<ParamRecord>& records, const ConfigValues& other,
                          const QStringList& ignore);
