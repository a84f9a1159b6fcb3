#pragma once

#include "model/plant/PlantBackup.h"
#include "model/plant/PlantInventory.h"
#include "model/service/DriveWatch.h"
#include "model/service/LinePoller.h"
#include "model/service/ServiceEvent.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A plant watched unattended: every line polled by a LinePoller of its own, the drives' states
// kept, events raised when a drive is lost or back, and every drive backed up on a schedule by
// the same run as `plant backup` (PlantBackup), each line taken from its polls while it is
// backed up. It writes nothing to a drive: it only reads, and what it publishes comes from its
// own watches.
class PlantService : public QObject {
    Q_OBJECT
public:
    struct Options {
        int poll_ms = 1000;
        int backoff_max_ms = 60000;
        qint64 backup_every_s = 0;  // 0: none
        qint64 stale_after_s = 0;   // 0: never stale
        QString inventory_dir;      // the drives' reference files are found there
        QString snapshots;          // the snapshots' folder
    };
    // Failed polls in a row that make a drive lost.
    static constexpr int polls_before_lost = DriveSession::polls_before_giving_up;

    PlantService(PlantInventory inventory, Options options, SeriesSets sets,
                 QObject* parent = nullptr);
    ~PlantService() override;

    // Reads what the snapshots tell of each drive (its last backup and identity), then polls.
    void start();
    // Every line ends after its request in flight; a backup under way is stopped and its
    // snapshot finished as far as it got. `stopped` is called once that is all done.
    void stop(std::function<void()> stopped);
    // Starts a backup now unless one is under way.
    void backup_now();

    const PlantInventory& inventory() const { return inventory_; }
    const std::vector<DriveWatch>& drives() const { return drives_; }
    const std::vector<LineStats>& lines() const { return lines_; }
    const Options& options() const { return options_; }
    bool backup_running() const { return backup_ != nullptr; }
    quint64 backups_done() const { return backups_done_; }
    quint64 backups_failed() const { return backups_failed_; }

signals:
    void polled(std::size_t drive, bool answered);
    // Its backup, identity or staleness changed.
    void drive_changed(std::size_t drive);
    void event(const ServiceEvent& event);
    void backup_started();
    void backup_finished(const PlantBackupResult& result);

private:
    void polled_at(std::size_t drive, bool answered);
    void line_paused();
    void backup_done(const PlantBackupResult& result, const QDateTime& started);
    void read_snapshot(DriveWatch& drive, const QString& snapshot);
    void check_stale();

    PlantInventory inventory_;
    Options options_;
    SeriesSets sets_;
    std::vector<DriveWatch> drives_;
    std::vector<LineStats> lines_;
    std::vector<std::unique_ptr<LinePoller>> pollers_;
    std::vector<LinePoller*> poller_of_line_; // null for a line without drives to poll
    std::vector<std::size_t> first_drive_; // each line's first drive among drives_
    QTimer backup_timer_;
    QTimer stale_timer_;
    std::unique_ptr<PlantBackup> backup_;
    QDateTime backup_started_;
    int lines_to_pause_ = 0;
    bool stopping_ = false;
    std::function<void()> on_stopped_;
    quint64 backups_done_ = 0;
    quint64 backups_failed_ = 0;
};
