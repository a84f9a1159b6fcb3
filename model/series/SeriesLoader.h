#pragma once

#include "model/series/DriveSeries.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

// Reads a series file strictly: an unknown key, a duplicate code, a register used twice
// without the rows marked as sharing it, a reference to an unknown code, a factory value
// outside its limits without its mark, a digit-wise row whose digits cannot bound a value,
// limits on a read-only parameter, a value not written as the keypad shows it: each is an
// error, in Russian, naming the file, the line and the code. A file with any error gives no
// series at all.
class SeriesLoader {
public:
    struct Result {
        std::shared_ptr<const DriveSeries> series; // null when there were errors
        QStringList errors;                        // "qmr.json:12: P010: …", file order
    };

    // `file` names the file in the errors and in the series; only its name is shown.
    static Result load(const QByteArray& bytes, const QString& file);
    static Result load_file(const QString& path);
};
