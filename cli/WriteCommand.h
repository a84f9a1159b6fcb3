#pragma once

#include <QStringList>

// qmr-cli write: a configuration file into each drive, only what differs, checked afterwards.
class WriteCommand {
public:
    static int run(const QStringList& arguments);
};
