#pragma once

#include <QStringList>

// qmr-cli faults: the drive's fault journal merged with every journal its backups hold,
// newest first, with when each fault was first seen, and its totals at each backup.
class FaultsCommand {
public:
    static int run(const QStringList& arguments);
};
