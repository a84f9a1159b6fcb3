#pragma once

#include <QStringList>

// qmr-cli read: the whole parameter set of each drive, in the configuration-file format.
class ReadCommand {
public:
    static int run(const QStringList& arguments);
};
