#pragma once

#include <QStringList>

// qmr-cli backups: the drive's backups, newest first, with how many values a roll back to each
// would write now (`qmr-cli write BACKUP` rolls back to one).
class BackupsCommand {
public:
    static int run(const QStringList& arguments);
};
