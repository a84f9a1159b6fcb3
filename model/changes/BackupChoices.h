#pragma once

#include "model/files/BackupStore.h"
#include "model/line/DriveSession.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

// One backup of the drive as the engineer chooses among them for a roll back.
struct BackupChoice {
    BackupStore::Entry entry;
    int differing = -1; // values a roll back to it would write now; -1: the file does not read
    QString error;      // why the file does not read
    // Taken while the drive answered elsewhere (another port or address, or before it had a
    // plant tag): that place, as the backup's name gives it; empty for the drive's own place.
    QString elsewhere;
};

// The backups of one drive: found by who the drive is, not by where it answers. A backup holds
// the drive's whole set, its fingerprint registers too (versions, counters), so each one tells
// which drive it was taken from: those of the drive's place (its port and address, or its
// plant tag) that another drive left are not its own, and those taken elsewhere that fit it (a
// drive moved by a write, a reset, a new line) are. Where the fingerprint cannot tell (the
// series names none, the drive gave none, or backups of another place fit it while that place
// held a drive of its own at the same time), only the drive's own place counts and `notes` say
// what was left out and why.
struct DriveBackups {
    std::vector<BackupStore::Entry> entries; // newest first
    std::vector<QString> elsewhere;          // per entry, see BackupChoice::elsewhere
    QStringList notes;
};

// The drive's backups to roll back to, and the one going back to "the last write" means. Both
// read the backups' folder, never the line: the window calls them off its own thread.
class BackupChoices {
public:
    // The backups of the drive whose values `drive` holds, now at `port` and `address` (or
    // under the store's tag), newest first.
    static DriveBackups of_drive(const BackupStore& store, const QString& port, int address,
                                 const ParamRecords& drive,
                                 const QDateTime& now = QDateTime::currentDateTimeUtc());
    // Those backups, each with how many values differ from the drive's values in `drive`.
    // `notes`, when given, receives of_drive()'s notes.
    static std::vector<BackupChoice> list(const BackupStore& store, const QString& port,
                                          int address, const ParamRecords& drive,
                                          QStringList* notes = nullptr);
    // The backup taken before the drive's last write that was not itself a roll back; empty
    // when there is none.
    static QString last_write(const BackupStore& store, const QString& port, int address,
                              const ParamRecords& drive);
};
