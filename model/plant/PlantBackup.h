#pragma once

#include "model/line/DriveSession.h"
#include "model/plant/PlantInventory.h"
#include "model/plant/PlantSnapshot.h"
#include "tables/ParamRecord.h"

#include <QDateTime>
#include <QObject>
#include <QThreadPool>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A drive series' empty set and the order its configuration files list the codes in.
struct DriveSetTemplate {
    ParamRecords records;
    CodeList codes;
};
using SeriesSets = std::function<std::optional<DriveSetTemplate>(const QString& series)>;

// The drive series the tool can read, by name, and a series' set (nothing for an unknown one).
QStringList known_drive_series();
std::optional<DriveSetTemplate> drive_set_for(const QString& series);

struct PlantBackupResult {
    QString snapshot;                     // the finished snapshot's folder; empty if none
    QString error;                        // the snapshot could not be written: why
    QString unfinished; // then the hidden folder that holds what was read, if it was made
    bool stopped = false;                 // stopped before every drive was asked
    std::vector<PlantDriveResult> drives; // in inventory order

    bool all_read() const;
};

// Reads every drive of a plant into a new snapshot: the lines at once, each with a session and
// a line thread of its own, the drives of one line one after the other. A line whose port
// cannot be opened (a serial port missing or busy, a gateway that refuses connections) costs
// one failed open, and its other drives are listed as failed for the same reason; a drive that
// does not answer costs its own time-outs on its own line only. Everything is handed back on
// the thread that made the run; the drives' files, the comparisons and the summary are written
// and read on a thread of the run's own, one file after the other, so a window that runs it
// never waits on the disk and a line goes on to its next drive while the last one is saved.
class PlantBackup : public QObject {
    Q_OBJECT
public:
    // `inventory_dir`: where the drives' reference files are found. `root`: the snapshots'
    // folder.
    PlantBackup(PlantInventory inventory, QString inventory_dir, QString root, SeriesSets sets,
                QObject* parent = nullptr);
    ~PlantBackup() override;

    // Starts the run; false with the reason in `error()` when the snapshot cannot be started
    // (nothing is sent then).
    bool start(const QDateTime& when = QDateTime::currentDateTime());
    // Every line stops after its request in flight; the drives not read are listed as such
    // and what was read is kept.
    void stop();
    const QString& error() const { return error_; }

    const PlantInventory& inventory() const { return inventory_; }

signals:
    // Drive `done` of `total` on line `line` (an index into the inventory's lines) has ended.
    void line_progress(int line, int done, int total);
    // The run has ended; the snapshot is finished unless result.error says otherwise.
    void finished(const PlantBackupResult& result);

private:
    struct LineRun;

    struct Saved;

    void next_drive(LineRun& run);
    void drive_done(LineRun& run, ReadResult result);
    void save(std::size_t row, const PlantDrive& drive, const CodeList& codes,
              ParamRecords records);
    void saved(std::size_t row, const Saved& outcome);
    void finish_when_done();
    PlantDriveResult& row(const LineRun& run, std::size_t drive);

    PlantInventory inventory_;
    QString inventory_dir_;
    QString root_;
    SeriesSets sets_;
    std::optional<PlantSnapshot> snapshot_;
    std::vector<std::unique_ptr<LineRun>> lines_;
    std::vector<PlantDriveResult> rows_;
    int lines_running_ = 0;
    int saves_pending_ = 0;
    bool finishing_ = false;
    bool stopped_ = false;
    QString error_;
    QThreadPool disk_; // last: its files are done before anything else of the run goes
};
