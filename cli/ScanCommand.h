#pragma once

#include <QStringList>

// qmr-cli scan: looks for drives on one port at every line setting they can have.
class ScanCommand {
public:
    // `arguments` begin with the command's name. Returns 0 when a drive answered, 1 when none
    // did, 2 for a usage error, 3 when the port cannot be used.
    static int run(const QStringList& arguments);
};
