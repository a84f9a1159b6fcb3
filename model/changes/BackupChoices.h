#pragma once

#include "model/files/BackupStore.h"
#include "model/line/DriveSession.h"

#include <QDateTime>
#include <QString>

#include <vector>

// One backup of the drive as the engineer chooses among them for a roll back.
struct BackupChoice {
    BackupStore::Entry entry;
    int differing = -1; // values a roll back to it would write now; -1: the file does not read
    QString error;      // why the file does not read
};

// The drive's backups to roll back to, and the one going back to "the last write" means. Both
// read the backups' folder, never the line: the window calls them off its own thread.
class BackupChoices {
public:
    // The backups of the drive at `port` and `address` of the records' series, newest first,
    // each with how many values differ from the drive's values in `drive`.
    static std::vector<BackupChoice> list(const BackupStore& store, const QString& port,
                                          int address, const ParamRecords& drive);
    // The backup taken before the drive's last write that was not itself a roll back; empty
    // when there is none.
    static QString last_write(const BackupStore& store, const QString& port, int address,
                              const ParamRecords& drive);
};
