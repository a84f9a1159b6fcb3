#pragma once

#include "model/ChangeFlow.h"

#include <QString>

// Going back to a backup of the drive: the backup file loaded into the edit column as an import
// does, then written as WriteChanges writes (its questions, its own backup, the read back). The
// result says what the import made of the file (`imported`).
class Rollback {
public:
    static void start(DriveSession& session, const QString& backup, ParamRecords records,
                      ChangeQuestions& questions, QObject* receiver, ChangeFlow::Options options,
                      ChangeFlow::Done done);
};
