#pragma once

#include <QStringList>

// qmr-cli series list | series check ФАЙЛ: the drive series the tool knows, and a check of a
// series file before it goes into the series folder.
class SeriesCommand {
public:
    static int run(const QStringList& arguments);
};
