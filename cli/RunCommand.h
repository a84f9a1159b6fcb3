#pragma once

#include <QStringList>

// qmr-cli run: run forward, run in reverse or stop.
class RunCommand {
public:
    static int run(const QStringList& arguments);
};
