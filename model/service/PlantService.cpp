/*
 * Runs an unattended plant. There is one DriveWatch per drive, kept in drives_ line by line, and
 * one LinePoller per line that has at least one drive of known series; the pollers' results are
 * turned into lost and back events here. Backups run on a timer: backup_now asks every poller to
 * pause, and line_paused counts them down and starts a PlantBackup once the last has let go of its
 * port. Each line resumes when its part has been read, and backup_done updates the watches from
 * the result and resumes every line. check_stale runs on start and every second after.
 */
#include "PlantService.h"

#include "model/plant/PlantSnapshot.h"
#include "model/series/DriveSeries.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace {

// The time a snapshot's folder is named by; nothing for a folder not named by a time.
std::optional<QDateTime> snapshot_time(const QString& folder) {
    // The folder's time text must match this exact format; anything else gives nothing.
    const QDateTime when = QDateTime::fromString(PlantSnapshot::time_text(folder),
                                                 QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    if (!when.isValid())
        return std::nullopt;
    return when;
}

} // namespace

PlantService::PlantService(PlantInventory inventory, Options options, SeriesSets sets,
                           QObject* parent)
    : QObject(parent), inventory_(std::move(inventory)), options_(std::move(options)),
      sets_(std::move(sets)) {
    drives_.reserve(std::size_t(inventory_.drive_count()));
    for (std::size_t l = 0; l < inventory_.lines.size(); ++l) {
        const PlantLine& line = inventory_.lines[l];
        // Each line's watches are contiguous in drives_, starting at this index.
        first_drive_.push_back(drives_.size());
        // lines_ is filled before any poller takes a reference into it, and it does not grow
        // afterwards.
        lines_.push_back({line.name, line.port, 0, 0, 0, 0, {}});
        for (const PlantDrive& drive : line.drives) {
            DriveWatch watch;
            watch.tag = drive.tag;
            watch.line = line.name;
            watch.line_index = int(l);
            watch.port = line.port;
            watch.address = drive.address;
            watch.series = drive.series;
            drives_.push_back(std::move(watch));
        }
    }
    // Every watch is in place: the pollers keep pointers to them.
    poller_of_line_.assign(inventory_.lines.size(), nullptr);
    for (std::size_t l = 0; l < inventory_.lines.size(); ++l) {
        const PlantLine& line = inventory_.lines[l];
        std::vector<DriveWatch*> watches;
        std::vector<SeriesRegisters> registers;
        for (std::size_t d = 0; d < line.drives.size(); ++d) {
            DriveWatch& watch = drives_[first_drive_[l] + d];
            const auto set = sets_(watch.series);
            const DriveSeries* series = set ? series_of(set->records) : nullptr;
            // A drive whose series has no set or no series is left out of its line's poller, so
            // poller indices can differ from positions in the line.
            if (!series) {
                // Never asked: the drive's registers are not known.
                watch.last_error = QStringLiteral("серия %1 не найдена").arg(watch.series);
                continue;
            }
            watches.push_back(&watch);
            registers.push_back(series->registers);
        }
        if (watches.empty())
            continue;
        auto poller = std::make_unique<LinePoller>(line, lines_[l], watches, registers,
                                                   options_.poll_ms, options_.backoff_max_ms);
        connect(poller.get(), &LinePoller::polled, this,
                [this, watches](int drive, bool answered) {
                    // The poller's index picks the watch pointer it was given, and subtracting
                    // drives_.data() turns that into the drives_ index. With a line's drives A, B
                    // and C and B left out, poller index 1 is C, at first_drive_ + 2.
                    polled_at(std::size_t(watches[std::size_t(drive)] - drives_.data()), answered);
                });
        // A line without any pollable drive keeps a null entry.
        poller_of_line_[l] = poller.get();
        pollers_.push_back(std::move(poller));
    }
    stale_timer_.setInterval(1000);
    connect(&stale_timer_, &QTimer::timeout, this, &PlantService::check_stale);
}

PlantService::~PlantService() {
    // The lines first: no poll comes back into a watch being destroyed.
    for (const auto& poller : pollers_)
        poller->stop();
}

void PlantService::start() {
    // The known snapshots set each drive's last backup and identity before the first poll.
    const std::map<QString, QString> latest = latest_snapshot_by_tag(options_.snapshots);
    for (DriveWatch& drive : drives_)
        if (const auto found = latest.find(drive.tag); found != latest.end())
            read_snapshot(drive, found->second);
    if (options_.backup_every_s > 0) {
        // The first backup when the oldest drive's last one is due, at once if that has passed.
        QDateTime oldest = QDateTime::currentDateTime();
        for (const DriveWatch& drive : drives_)
            oldest = std::min(oldest, drive.last_backup.value_or(QDateTime::fromSecsSinceEpoch(0)));
        // Example with backup_every_s 86400: an oldest backup 23 h old gives 3600 s, and an
        // overdue one gives a negative span, clamped to 2 s.
        const qint64 due_in_s = std::clamp<qint64>(
            QDateTime::currentDateTime().secsTo(oldest.addSecs(options_.backup_every_s)), 2,
            options_.backup_every_s);
        backup_timer_.setSingleShot(true);
        connect(&backup_timer_, &QTimer::timeout, this, [this] {
            backup_now();
            // The interval in whole seconds, at most a day at a time for QTimer's int.
            backup_timer_.start(int(std::min<qint64>(options_.backup_every_s, 86400) * 1000));
        });
        backup_timer_.start(int(std::min<qint64>(due_in_s, 86400) * 1000));
    }
    for (const auto& poller : pollers_)
        poller->start();
    // Staleness is reported at once rather than a second later.
    check_stale();
    stale_timer_.start();
}

void PlantService::stop(std::function<void()> stopped) {
    // A second call is ignored and keeps the first callback.
    if (stopping_)
        return;
    stopping_ = true;
    on_stopped_ = std::move(stopped);
    backup_timer_.stop();
    stale_timer_.stop();
    for (const auto& poller : pollers_)
        poller->stop();
    // A backup exists only after every line has paused; its finished signal then reaches
    // backup_done, which calls the callback. While lines are still pausing no backup exists yet,
    // and line_paused starts none once stopping.
    if (backup_ && lines_to_pause_ == 0) {
        backup_->stop(); // finished() follows with the snapshot as far as it got
        return;
    }
    backup_.reset();
    // Deferred to the event loop, so the callback runs once, after stop has returned.
    QTimer::singleShot(0, this, [this] {
        if (on_stopped_)
            std::exchange(on_stopped_, nullptr)();
    });
}

void PlantService::backup_now() {
    // Nothing starts while a backup runs, while lines are still pausing, or once stopping.
    if (backup_ || stopping_ || lines_to_pause_ > 0)
        return;
    backup_started_ = QDateTime::currentDateTime();
    lines_to_pause_ = int(pollers_.size());
    // With no pollers there is nothing to wait for.
    if (lines_to_pause_ == 0) {
        line_paused();
        return;
    }
    for (const auto& poller : pollers_)
        poller->pause([this] { line_paused(); });
}

void PlantService::line_paused() {
    if (lines_to_pause_ > 0)
        --lines_to_pause_;
    // Only the last line to pause starts the backup; while stopping, none starts.
    if (lines_to_pause_ > 0 || stopping_)
        return;
    backup_ = std::make_unique<PlantBackup>(inventory_, options_.inventory_dir, options_.snapshots,
                                            sets_);
    connect(backup_.get(), &PlantBackup::line_progress, this, [this](int line, int done, int total) {
        // Only a line's final progress report, with done equal to total, resumes that line.
        if (done < total)
            return;
        // The backup's session closes the port right after this; the line's polls take it
        // back a moment later.
        QTimer::singleShot(200, this, [this, line] {
            // The line may have no poller, and no line resumes once stopping.
            if (LinePoller* poller = poller_of_line_.at(std::size_t(line)); poller && !stopping_)
                poller->resume();
        });
    });
    connect(backup_.get(), &PlantBackup::finished, this,
            [this, started = backup_started_](const PlantBackupResult& result) {
                backup_done(result, started);
            });
    if (backup_->start(backup_started_)) {
        emit backup_started();
    } else {
        // The reason is read before the backup is destroyed, and every line goes back to its
        // polls.
        const QString why = backup_->error();
        backup_.reset();
        ++backups_failed_;
        emit event({QStringLiteral("backup_failed"), {},
                    QStringLiteral("Резервное копирование не начато: ") + why,
                    QJsonObject{{QStringLiteral("reason"), why}}});
        for (const auto& poller : pollers_)
            poller->resume();
    }
}

void PlantService::backup_done(const PlantBackupResult& result, const QDateTime& started) {
    // Called from the run's own signal: it goes once that has returned.
    backup_.release()->deleteLater();
    const std::optional<QDateTime> when =
        result.snapshot.isEmpty() ? std::nullopt : snapshot_time(result.snapshot);
    bool failed = !result.error.isEmpty();
    // Rows are matched to drives_ by position and checked by tag; a row whose tag differs is
    // skipped.
    for (std::size_t i = 0; i < result.drives.size() && i < drives_.size(); ++i) {
        const PlantDriveResult& row = result.drives[i];
        DriveWatch& drive = drives_[i];
        if (row.tag != drive.tag)
            continue;
        if (row.state == PlantDriveResult::State::Failed) {
            failed = true;
            emit event({QStringLiteral("backup_failed"), drive.tag,
                        QStringLiteral("ПЧ «%1»: резервная копия не снята: %2").arg(drive.tag, row.reason),
                        QJsonObject{{QStringLiteral("reason"), row.reason}}});
            continue;
        }
        // Only drives read into a named snapshot update their watch.
        if (row.state != PlantDriveResult::State::Read || result.snapshot.isEmpty())
            continue;
        read_snapshot(drive, result.snapshot);
        // read_snapshot sets last_backup from the folder name; only when that name is not a time
        // is the run's start time used.
        if (!drive.last_backup)
            drive.last_backup = when.value_or(started);
        // Set to -1 when the result carries no list of changes.
        drive.changed_at_last_backup = row.changed ? int(row.changed->size()) : -1;
        if (row.changed && !row.changed->isEmpty())
            emit event({QStringLiteral("config_changed"), drive.tag,
                        QStringLiteral("ПЧ «%1»: изменены параметры с прошлого снимка: %2")
                            .arg(drive.tag, row.changed->join(QStringLiteral(", "))),
                        QJsonObject{{QStringLiteral("codes"), QJsonArray::fromStringList(*row.changed)},
                                    {QStringLiteral("snapshot"), result.snapshot}}});
        emit drive_changed(i);
    }
    if (!result.error.isEmpty())
        emit event({QStringLiteral("backup_failed"), {},
                    QStringLiteral("Снимок не завершён: ") + result.error,
                    QJsonObject{{QStringLiteral("reason"), result.error}}});
    // A run with any failure counts as failed; a stopped run without failure counts as neither.
    if (failed)
        ++backups_failed_;
    else if (!result.stopped)
        ++backups_done_;
    emit backup_finished(result);
    check_stale();
    // When stopping, the lines stay down and the stop callback runs instead.
    if (stopping_) {
        if (on_stopped_)
            std::exchange(on_stopped_, nullptr)();
        return;
    }
    for (const auto& poller : pollers_)
        poller->resume();
}

void PlantService::read_snapshot(DriveWatch& drive, const QString& snapshot) {
    drive.last_snapshot = snapshot;
    drive.last_backup = snapshot_time(snapshot);
    // The identity from the drive's file, wherever the snapshot keeps it.
    const QString file = previous_drive_file(options_.snapshots, QString(), drive.tag);
    QString unused;
    // An empty file name gives no values, so the identity stays empty.
    const auto values = file.isEmpty() ? std::nullopt : read_config_values(file, &unused);
    const auto set = sets_(drive.series);
    const DriveSeries* series = set ? series_of(set->records) : nullptr;
    // Cleared first, so a missing file or series leaves no identity from an earlier snapshot.
    drive.identity.clear();
    if (!values || !series)
        return;
    // Only the series' fingerprint codes found in the file make up the identity.
    for (const QString& code : series->fingerprint)
        if (const auto found = values->find(code); found != values->end())
            drive.identity[code] = found->second;
}

void PlantService::check_stale() {
    if (options_.stale_after_s <= 0)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    for (std::size_t i = 0; i < drives_.size(); ++i) {
        DriveWatch& drive = drives_[i];
        // Example with stale_after_s 86400: a backup 90000 s old is stale, and so is a drive never
        // backed up.
        const bool stale = !drive.last_backup || drive.last_backup->secsTo(now) > options_.stale_after_s;
        // Only a change of state is reported: an event when a drive turns stale, and drive_changed
        // in both directions.
        if (stale == drive.stale)
            continue;
        drive.stale = stale;
        if (stale)
            emit event({QStringLiteral("backup_stale"), drive.tag,
                        drive.last_backup
                            ? QStringLiteral("ПЧ «%1»: последняя резервная копия старше %2 с")
                                  .arg(drive.tag)
                                  .arg(options_.stale_after_s)
                            : QStringLiteral("ПЧ «%1»: резервной копии нет").arg(drive.tag),
                        {}});
        emit drive_changed(i);
    }
}

void PlantService::polled_at(std::size_t index, bool answered) {
    DriveWatch& drive = drives_[index];
    // A drive is lost once failed_in_row reaches polls_before_lost. The event is raised once, and
    // drive_back follows once the drive answers again.
    if (!answered && !drive.lost && drive.failed_in_row >= polls_before_lost) {
        drive.lost = true;
        emit event({QStringLiteral("drive_lost"), drive.tag,
                    QStringLiteral("ПЧ «%1» не отвечает (линия %2, адрес %3): %4")
                        .arg(drive.tag, drive.line)
                        .arg(drive.address)
                        .arg(drive.last_error),
                    QJsonObject{{QStringLiteral("reason"), drive.last_error}}});
    } else if (answered && drive.lost) {
        drive.lost = false;
        emit event({QStringLiteral("drive_back"), drive.tag,
                    QStringLiteral("ПЧ «%1» снова отвечает").arg(drive.tag), {}});
    }
    // Every poll is forwarded with its drives_ index, whether the drive is lost or not.
    emit polled(index, answered);
}
