#pragma once

#include <QStringList>

// qmr-cli monitor: the status and six live values of each drive, one CSV line per poll.
class MonitorCommand {
public:
    static int run(const QStringList& arguments);
};
