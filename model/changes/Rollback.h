#pragma once

#include "model/changes/ChangeFlow.h"

#include <QString>

// Going back to a backup of the drive: the backup file loaded into the edit column as an import
// does, then written as WriteChanges writes (its questions, its own backup, the read back). The
// backup taken before a roll back is marked as such (BackupStore::Kind::BeforeRollback). The
// result says what the import made of the file (`imported`).
class Rollback {
public:
    static void start(DriveSession& session, const QString& backup, ParamRecords records,
                      ChangeQuestions& questions, QObject* receiver, ChangeFlow::Options options,
                      ChangeFlow::Done done);

    // `backup` loaded into the edit column of `records` as the roll back loads it, the limits
    // following. Empty when it was read; otherwise why not, and `records` may be half loaded.
    // `imported`: the import's summary.
    static QString load(const QString& backup, ParamRecords& records, QString* imported = nullptr);
};
