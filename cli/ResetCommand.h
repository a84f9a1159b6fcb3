#pragma once

#include <QStringList>

// qmr-cli reset: the drive's factory settings, asked for with --yes.
class ResetCommand {
public:
    static int run(const QStringList& arguments);
};
