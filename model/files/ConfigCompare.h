#pragma once

#include "model/files/ConfigFile.h"
#include "model/base/OrderedMap.h"
#include "tables/ParamRecord.h"

#include <QIODevice>
#include <QLocale>
#include <QString>

#include <vector>

// A parameter whose value in a configuration file differs from the value read from the drive,
// both as the grid shows them.
struct ConfigDifference {
    QString code;
    QString description;
    QString drive_text;
    QString file_text;

    bool operator==(const ConfigDifference&) const = default;
};

struct ConfigComparison {
    std::vector<ConfigDifference> differences; // in display order
    ConfigImportResult import;                 // the bad lines as the import lists them
};

// Judges the file exactly as the import does (the dependent limits at their table values, the
// later of two lines for one code wins) on a copy of the records, and lists the parameters
// whose accepted value differs from the drive's value. The records are not changed; the file
// is read in bounded memory.
ConfigComparison compare_config(QIODevice& in, const OrderedMap<ParamRecord>& records,
                                const OrderedMap<QString>& descriptions, const CodeList& codes,
                                const QLocale& locale);
