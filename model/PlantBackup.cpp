/*
 * Reads every drive of every plant line into one snapshot. Lines run in parallel, each on its own
 * threaded DriveSession, while the drives of one line are asked one after another: next_drive()
 * starts a read, and drive_done() records it and calls next_drive() again. rows_ holds one result
 * per drive, each line's drives in a block from first_row. lines_running_ counts the lines still
 * going, and the last line_done() finishes the snapshot and emits finished. stop() cancels the
 * current jobs; drives not yet asked are marked stopped.
 */
#include "PlantBackup.h"

#include "modbus/ModbusClient.h"

#include <QDir>

struct PlantBackup::LineRun {
    int index = 0;
    const PlantLine* line = nullptr;
    std::size_t first_row = 0; // the line's first drive among the rows
    std::size_t next = 0;      // the drive asked next
    std::unique_ptr<DriveSession> session;
    JobHandle job;
    // Once set, the drives still waiting on this line are marked failed with this reason and never
    // asked.
    QString dead; // the port does not open: the reason every drive left on the line gets
};

namespace {

// The port itself could not be opened or reached: asking the next drive would only fail again.
bool port_failed(const JobResult& result) {
    // Only a PortOpen ModbusError marks the port as failed; a job without an exception, or with
    // another error, does not.
    if (!result.exception)
        return false;
    try {
        std::rethrow_exception(result.exception);
    } catch (const ModbusError& e) {
        return e.kind() == ModbusError::Kind::PortOpen;
    } catch (...) {
    }
    return false;
}

} // namespace

bool PlantBackupResult::all_read() const {
    return error.isEmpty() &&
           std::all_of(drives.begin(), drives.end(), [](const PlantDriveResult& drive) {
               return drive.state == PlantDriveResult::State::Read;
           });
}

PlantBackup::PlantBackup(PlantInventory inventory, QString inventory_dir, QString root,
                         SeriesSets sets, QObject* parent)
    : QObject(parent), inventory_(std::move(inventory)), inventory_dir_(std::move(inventory_dir)),
      root_(std::move(root)), sets_(std::move(sets)) {}

PlantBackup::~PlantBackup() = default;

bool PlantBackup::start(const QDateTime& when) {
    // If the snapshot cannot begin, error_ holds the reason, false is returned and finished is
    // never emitted.
    snapshot_ = PlantSnapshot::begin(root_, when, &error_);
    if (!snapshot_)
        return false;
    for (std::size_t l = 0; l < inventory_.lines.size(); ++l) {
        const PlantLine& line = inventory_.lines[l];
        auto run = std::make_unique<LineRun>();
        run->index = int(l);
        run->line = &line;
        run->first_row = rows_.size();
        for (const PlantDrive& drive : line.drives) {
            PlantDriveResult row;
            row.tag = drive.tag;
            row.line = line.name;
            row.address = drive.address;
            row.series = drive.series;
            rows_.push_back(row);
        }
        // A line with no drives gets no session and no LineRun, so it never counts toward
        // lines_running_.
        if (!line.drives.empty()) {
            run->session = std::make_unique<DriveSession>(DriveSession::Mode::Threaded);
            lines_.push_back(std::move(run));
        }
    }
    // The count is set before any next_drive() call, since next_drive() can reach line_done() at
    // once, for example when no drive's series is found.
    lines_running_ = int(lines_.size());
    for (const auto& run : lines_)
        next_drive(*run);
    // With no lines, the count is 0, the decrement gives -1, and line_done() finishes the snapshot
    // at once.
    if (lines_.empty())
        line_done();
    return true;
}

void PlantBackup::stop() {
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
        r.state = stopped_ && run.dead.isEmpty() ? PlantDriveResult::State::Stopped
                                                 : PlantDriveResult::State::Failed;
        r.reason = stopped_ && run.dead.isEmpty() ? QStringLiteral("остановлено") : run.dead;
        emit line_progress(run.index, int(run.next), int(drives.size()));
    }
    if (run.next == drives.size()) {
        run.session->close();
        line_done();
        return;
    }
    const PlantDrive& drive = drives[run.next];
    // A drive whose series is unknown is marked failed, and the next drive is tried without asking
    // this one.
    const auto set = sets_(drive.series);
    if (!set) {
        PlantDriveResult& r = row(run, run.next++);
        r.state = PlantDriveResult::State::Failed;
        r.reason = QStringLiteral("серия %1 не найдена").arg(drive.series);
        emit line_progress(run.index, int(run.next), int(drives.size()));
        next_drive(run);
        return;
    }
    // The callback keeps a reference to `run`. That reference stays valid because each LineRun
    // lives in its own unique_ptr inside lines_.
    run.job = run.session->connect(run.line->settings(drive.address), set->records, this,
                                   [this, &run](ReadResult result) {
                                       drive_done(run, std::move(result));
                                   });
}

void PlantBackup::drive_done(LineRun& run, ReadResult result) {
    // next_drive() leaves `next` at the drive being asked, so it is advanced here when the answer
    // comes.
    const std::size_t index = run.next++;
    const PlantDrive& drive = run.line->drives[index];
    PlantDriveResult& r = row(run, index);
    if (result.done()) {
        const auto set = sets_(drive.series);
        const QString error = snapshot_->save_drive(drive.tag, set->codes, result.records);
        if (error.isEmpty()) {
            r.state = PlantDriveResult::State::Read;
            compare(r, drive, result.records);
        } else {
            r.state = PlantDriveResult::State::Failed;
            r.reason = QStringLiteral("файл не записан: ") + error;
            // A save error goes into error_, so line_done() skips finish() and reports this error.
            error_ = r.reason;
        }
    } else if (result.cancelled()) {
        r.state = PlantDriveResult::State::Stopped;
        r.reason = QStringLiteral("остановлено");
    } else {
        r.state = PlantDriveResult::State::Failed;
        r.reason = result.error;
        // Other errors, such as a drive that does not answer, fail only this drive; the line goes
        // on to the next one.
        if (port_failed(result))
            run.dead = result.error;
    }
    emit line_progress(run.index, int(run.next), int(run.line->drives.size()));
    next_drive(run);
}

void PlantBackup::compare(PlantDriveResult& r, const PlantDrive& drive,
                          const OrderedMap<ParamRecord>& records) const {
    // A previous snapshot that cannot be read simply gives no list of changes, while a reference
    // that cannot be read records its error.
    QString unused;
    if (const QString previous = previous_drive_file(root_, snapshot_->name(), drive.tag);
        !previous.isEmpty())
        if (const auto values = read_config_values(previous, &unused))
            r.changed = changed_codes(records, *values, drive.ignore);
    if (drive.reference.isEmpty())
        return;
    QString error;
    if (const auto values =
            read_config_values(QDir(inventory_dir_).filePath(drive.reference), &error))
        r.differs = changed_codes(records, *values, drive.ignore);
    else
        r.reference_error = error;
}

void PlantBackup::line_done() {
    // Only the last line to end builds the result.
    if (--lines_running_ > 0)
        return;
    PlantBackupResult result;
    result.stopped = stopped_;
    result.drives = rows_;
    // Nothing from before is lost when a file failed: the snapshot keeps its hidden name.
    if (error_.isEmpty())
        error_ = snapshot_->finish(rows_);
    result.error = error_;
    if (error_.isEmpty())
        result.snapshot = snapshot_->path();
    emit finished(result);
}
