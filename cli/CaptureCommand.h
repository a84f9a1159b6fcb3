#pragma once

#include <QStringList>

// qmr-cli capture: the live values at the line's full rate, with a trigger, into a CSV file.
class CaptureCommand {
public:
    static int run(const QStringList& arguments);
};
