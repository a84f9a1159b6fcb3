#pragma once

#include "model/base/OrderedMap.h"
#include "tables/ParamRecord.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

// The drive's whole set as it was just read, kept before every write and factory reset, so an
// engineer can always go back. Each backup is a configuration file (the export's format, the
// drive's values) named by the time, the port and the address:
// "ttyUSB0_адрес3_2026-12-14_01-55-53-123.csv" (UTC), "…-123_до-отката.csv" when taken before
// a roll back; the newest 100 of each drive are kept.
// A drive of a plant, known by its tag, keeps its backups under the tag instead, wherever it is
// connected: "plant/Насос-1/Насос-1_2026-12-14_01-55-53-123.csv" in its series' folder.
class BackupStore {
public:
    static constexpr int kept_per_drive = 100;

    // `dir` empty: default_dir(). `tag`: the store of that plant drive, whose backups it saves
    // and lists whatever port and address they are given.
    explicit BackupStore(QString dir = {}, QString tag = {});
    const QString& tag() const { return tag_; }

    // The user's data folder of the window (QStandardPaths::AppDataLocation, so XDG_DATA_HOME
    // on Linux) and "backups" in it; qmr-cli keeps its backups there too.
    static QString default_dir();
    const QString& dir() const { return dir_; }

    // Why a backup was taken: before a change, or before a roll back to another backup (that
    // one is never what "the last write" goes back to).
    enum class Kind { BeforeChange, BeforeRollback };

    struct Saved {
        QString path;  // the backup written; empty on failure
        QString error; // why it could not be written
    };
    // Writes the records' drive values in code-list order, atomically, into the folder of the
    // records' series, and drops the drive's backups beyond the newest kept_per_drive.
    Saved save(const CodeList& codes, const OrderedMap<ParamRecord>& records, const QString& port,
               int address, const QDateTime& when = QDateTime::currentDateTimeUtc(),
               Kind kind = Kind::BeforeChange) const;

    // The drive's backups, newest first. Each series keeps its own: QMR's in dir(), another
    // series' in a folder of its name there.
    QStringList backups(const QString& port, int address, const QString& series = {}) const;
    // One backup as its name tells it.
    struct Entry {
        QString path;
        QDateTime when; // UTC
        Kind kind = Kind::BeforeChange;
        // Where the drive was when it was taken: its drive_key() ("ttyUSB0_адрес3"), or for a
        // plant drive its tag.
        QString place;
        bool tagged = false; // `place` is a plant drive's tag
    };
    // What a backup's name tells of it; an invalid time for a name not of a backup.
    static Entry entry_of(const QString& path);
    // The drive's backups, newest first, with what their names tell.
    std::vector<Entry> list(const QString& port, int address, const QString& series = {}) const;
    // Every backup of a series, whichever drive it was taken from: those named by port and
    // address and those of every plant tag, newest first.
    std::vector<Entry> everything(const QString& series = {}) const;
    // The newest backup of the drive; empty when there is none.
    QString latest(const QString& port, int address, const QString& series = {}) const;
    // Where the backups of a series go.
    QString series_dir(const QString& series) const;

    // "ttyUSB0_адрес3": the start of every backup name of one drive.
    static QString drive_key(const QString& port, int address);

private:
    // Where one drive's backups are and the start of their names.
    struct Place {
        QString dir;
        QString key;
    };
    Place place(const QString& port, int address, const QString& series) const;

    QString dir_;
    QString tag_;
};
