#pragma once

#include "cli/CommandParser.h"

#include <QStringList>

#include <memory>

// qmr-cli plant faults: every drive's fault journal from the plant's snapshots and, where the
// drive answers, from the drive.
class PlantFaultsCommand {
public:
    static std::unique_ptr<CommandParser> parser();
    static int run(const QStringList& arguments);
};
