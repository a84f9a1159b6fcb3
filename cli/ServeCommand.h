#pragma once

#include "cli/CommandParser.h"

#include <QStringList>

#include <memory>

// qmr-cli plant serve INVENTORY: the plant watched until stopped — every drive polled, live
// values to an MQTT broker, health on /metrics for Prometheus, backups on a schedule.
class ServeCommand {
public:
    static std::unique_ptr<CommandParser> parser();
    static int run(const QStringList& arguments);
};
