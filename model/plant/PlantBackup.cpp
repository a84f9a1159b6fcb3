/*
 * Backs up every drive of a plant inventory into one snapshot: each line with drives gets its own
 * threaded DriveSession and reads its drives one after another, while the lines run side by side.
 * Each read's records go to a one-thread disk pool that writes the drive's file, compares it with
 * the previous snapshot and with the drive's reference file, and posts the outcome back to this
 * object's thread. lines_running_ and saves_pending_ count what is still going; finish_when_done,
 * called after each read and each save, finishes the snapshot on the disk pool once both are zero.
 */
#include "PlantBackup.h"

#include "modbus/ModbusClient.h"
#include "model/line/ParamSet.h"
#include "model/series/SeriesCatalog.h"

#include <QDir>
#include <QFileInfo>

// One line's progress: its drives' rows begin at first_row in rows_, `next` walks the drives in
// inventory order, and `job` is the read in flight that stop() cancels.
struct PlantBackup::LineRun {
    int index = 0;
    const PlantLine* line = nullptr;
    std::size_t first_row = 0; // the line's first drive among the rows
    std::size_t next = 0;      // the drive asked next
    std::unique_ptr<DriveSession> session;
    JobHandle job;
    QString dead; // the port does not open: the reason every drive left on the line gets
};

namespace {

// The port itself could not be opened or reached: asking the next drive would only fail again.
bool port_failed(const JobResult& result) {
    if (!result.exception)
        return false;
    // Rethrowing is how the stored exception's type is examined; anything but a ModbusError of
    // kind PortOpen counts as one drive's failure, so the line goes on to its next drive.
    try {
        std::rethrow_exception(result.exception);
    } catch (const ModbusError& e) {
        return e.kind() == ModbusError::Kind::PortOpen;
    } catch (...) {
    }
    return false;
}

} // namespace

QStringList known_drive_series() {
    QStringList names;
    for (const SeriesCatalog::Entry& e : SeriesCatalog::scan())
        if (e.series)
            names << e.name;
    return names;
}

std::optional<DriveSetTemplate> drive_set_for(const QString& series) {
    // The catalog keeps every series it loaded for the run, so the records may point into it.
    const auto found = SeriesCatalog::find(SeriesCatalog::scan(), series);
    if (!found)
        return std::nullopt;
    return DriveSetTemplate{found->records(), found->code_list()};
}

bool PlantBackupResult::all_read() const {
    // A stopped or failed drive, or any error such as a file not written or a snapshot not
    // finished, makes the backup incomplete; an inventory without drives and without error counts
    // as all read.
    return error.isEmpty() &&
           std::all_of(drives.begin(), drives.end(), [](const PlantDriveResult& drive) {
               return drive.state == PlantDriveResult::State::Read;
           });
}

// What saving one drive's file and comparing it gave, on the disk's thread.
struct PlantBackup::Saved {
    QString error;
    std::optional<QStringList> changed;
    std::optional<QStringList> differs;
    QString reference_error;
};

PlantBackup::PlantBackup(PlantInventory inventory, QString inventory_dir, QString root,
                         SeriesSets sets, QObject* parent)
    : QObject(parent), inventory_(std::move(inventory)), inventory_dir_(std::move(inventory_dir)),
      root_(std::move(root)), sets_(std::move(sets)) {
    // One disk thread runs one task at a time, so two saves never write into the snapshot
    // together.
    disk_.setMaxThreadCount(1);
}

PlantBackup::~PlantBackup() {
    // The lines first (each session waits for its request in flight), then the files being
    // written; what they post back is dropped with this object.
    for (const auto& run : lines_)
        run->session->stop();
    disk_.waitForDone();
}

bool PlantBackup::start(const QDateTime& when) {
    // A snapshot that cannot begin leaves its reason in error_ and starts no line.
    snapshot_ = PlantSnapshot::begin(root_, when, &error_);
    if (!snapshot_)
        return false;
    for (std::size_t l = 0; l < inventory_.lines.size(); ++l) {
        const PlantLine& line = inventory_.lines[l];
        auto run = std::make_unique<LineRun>();
        run->index = int(l);
        run->line = &line;
        // Rows are laid out line after line in inventory order, so a drive's row is first_row plus
        // its index on its line.
        run->first_row = rows_.size();
        for (const PlantDrive& drive : line.drives) {
            PlantDriveResult row;
            row.tag = drive.tag;
            row.line = line.name;
            row.address = drive.address;
            row.series = drive.series;
            rows_.push_back(row);
        }
        // A line without drives gets no session and no run: it is neither counted in
        // lines_running_ nor asked.
        if (!line.drives.empty()) {
            run->session = std::make_unique<DriveSession>(DriveSession::Mode::Threaded);
            lines_.push_back(std::move(run));
        }
    }
    // Set before any next_drive call, because next_drive decrements it for a line that runs out of
    // drives without sending a request.
    lines_running_ = int(lines_.size());
    for (const auto& run : lines_)
        next_drive(*run);
    // Covers lines that ended without a request, every series unknown: no callback will come for
    // them.
    finish_when_done();
    return true;
}

void PlantBackup::stop() {
    // A second stop does nothing; each cancelled job comes back through drive_done, and next_drive
    // then marks the line's remaining drives Stopped.
    if (stopped_)
        return;
    stopped_ = true;
    for (const auto& run : lines_)
        run->job.cancel();
}

PlantDriveResult& PlantBackup::row(const LineRun& run, std::size_t drive) {
    return rows_[run.first_row + drive];
}

void PlantBackup::next_drive(LineRun& run) {
    const std::vector<PlantDrive>& drives = run.line->drives;
    // Drives the line can no longer reach, or that a stop leaves unasked.
    while (run.next < drives.size() && (!run.dead.isEmpty() || stopped_)) {
        PlantDriveResult& r = row(run, run.next++);
        r.state = run.dead.isEmpty() ? PlantDriveResult::State::Stopped
                                     : PlantDriveResult::State::Failed;
        r.reason = run.dead.isEmpty() ? QStringLiteral("остановлено") : run.dead;
        emit line_progress(run.index, int(run.next), int(drives.size()));
    }
    // Every drive of the line is settled: its session closes and it stops counting;
    // finish_when_done is left to the caller.
    if (run.next == drives.size()) {
        run.session->close();
        --lines_running_;
        return;
    }
    const PlantDrive& drive = drives[run.next];
    const auto set = sets_(drive.series);
    if (!set) {
        PlantDriveResult& r = row(run, run.next++);
        r.state = PlantDriveResult::State::Failed;
        r.reason = QStringLiteral("серия %1 не найдена").arg(drive.series);
        emit line_progress(run.index, int(run.next), int(drives.size()));
        // Moves on by recursion, one level per drive whose series is unknown.
        next_drive(run);
        return;
    }
    // The callback holds `run` by reference, which stays valid because lines_ keeps each run
    // behind a unique_ptr for this object's life; `next` still names the drive being read until
    // drive_done advances it.
    run.job = run.session->connect(run.line->settings(drive.address), set->records, this,
                                   [this, &run](ReadResult result) {
                                       drive_done(run, std::move(result));
                                       finish_when_done();
                                   });
}

void PlantBackup::drive_done(LineRun& run, ReadResult result) {
    const std::size_t index = run.next++;
    const PlantDrive& drive = run.line->drives[index];
    PlantDriveResult& r = row(run, index);
    if (result.done()) {
        r.state = PlantDriveResult::State::Read;
        // sets_ is asked again for the codes and must give a set for a series it gave one for when
        // the read began.
        save(run.first_row + index, drive, sets_(drive.series)->codes, std::move(result.records));
    } else if (result.cancelled()) {
        r.state = PlantDriveResult::State::Stopped;
        r.reason = QStringLiteral("остановлено");
    } else {
        r.state = PlantDriveResult::State::Failed;
        r.reason = result.error;
        // Only a port that would not open condemns the rest of the line; a drive that did not
        // answer does not.
        if (port_failed(result))
            run.dead = result.error;
    }
    emit line_progress(run.index, int(run.next), int(run.line->drives.size()));
    next_drive(run);
}

void PlantBackup::save(std::size_t row, const PlantDrive& drive, const CodeList& codes,
                       ParamRecords records) {
    // Counted at once, so finish_when_done waits for this file even when every line's reads end
    // before it is written.
    ++saves_pending_;
    const QString reference =
        drive.reference.isEmpty() ? QString() : QDir(inventory_dir_).filePath(drive.reference);
    // The task captures snapshot, root, drive, codes and reference by value and takes over the
    // records, so it uses nothing of this object but `this` for the post back.
    disk_.start([this, row, snapshot = *snapshot_, root = root_, drive, codes, reference,
                 records = std::move(records)] {
        Saved outcome;
        outcome.error = snapshot.save_drive(drive.tag, codes, records);
        QString unused;
        // The comparison with the previous snapshot is best effort: no previous file, or one that
        // cannot be read, leaves `changed` unset and its reason is dropped.
        if (const QString previous = previous_drive_file(root, snapshot.name(), drive.tag);
            !previous.isEmpty())
            if (const auto values = read_config_values(previous, &unused))
                outcome.changed = changed_codes(records, *values, drive.ignore);
        if (!reference.isEmpty()) {
            // Unlike the previous file, a reference that cannot be read keeps its reason in
            // reference_error.
            if (const auto values = read_config_values(reference, &outcome.reference_error))
                outcome.differs = changed_codes(records, *values, drive.ignore);
        }
        QMetaObject::invokeMethod(this, [this, row, outcome] { saved(row, outcome); });
    });
}

void PlantBackup::saved(std::size_t row, const Saved& outcome) {
    --saves_pending_;
    PlantDriveResult& r = rows_[row];
    // A file that was not written turns a read drive into a failure, and the first such reason
    // becomes the backup's error, which keeps the snapshot from being finished.
    if (!outcome.error.isEmpty()) {
        r.state = PlantDriveResult::State::Failed;
        r.reason = QStringLiteral("файл не записан: ") + outcome.error;
        if (error_.isEmpty())
            error_ = r.reason;
    }
    r.changed = outcome.changed;
    r.differs = outcome.differs;
    r.reference_error = outcome.reference_error;
    finish_when_done();
}

void PlantBackup::finish_when_done() {
    // finishing_ stops a later call, once the finish has been started, from starting it a second
    // time.
    if (lines_running_ > 0 || saves_pending_ > 0 || finishing_)
        return;
    finishing_ = true;
    PlantBackupResult result;
    result.stopped = stopped_;
    result.drives = rows_;
    result.error = error_;
    disk_.start([this, snapshot = *snapshot_, result]() mutable {
        // Nothing from before is lost when a file failed: the snapshot keeps its hidden name.
        if (result.error.isEmpty())
            result.error = snapshot.finish(result.drives);
        // Only a finished snapshot gets a path; otherwise a working directory that exists is
        // reported as unfinished.
        if (result.error.isEmpty())
            result.snapshot = snapshot.path();
        else if (QFileInfo(snapshot.working()).isDir())
            result.unfinished = snapshot.working();
        QMetaObject::invokeMethod(this, [this, result] { emit finished(result); });
    });
}
