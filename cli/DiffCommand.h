#pragma once

#include "model/line/ParamSet.h"

#include <QStringList>

// qmr-cli diff: the parameters that differ between a file and a drive, two files, or a drive
// and its factory values.
class DiffCommand {
public:
    static int run(const QStringList& arguments);

    // "P010 Максимальная частота: 60,00 (файл) ≠ 50,00 (ПЧ)", values in display units.
    static QString describe(const OrderedMap<ParamRecord>& records, const ValueDifference& d,
                            const QString& left, const QString& right);
};
