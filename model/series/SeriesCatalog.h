#pragma once

#include "model/series/DriveSeries.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// The series the tool knows: the files shipped with it and the engineer's own in the folder
// series/ of the tool's data folder (beside the backups). An own file with the name of a
// shipped series takes that series' place. Files are looked up by the series name they carry.
class SeriesCatalog {
public:
    struct Entry {
        QString name;  // the series' name, or the file's name when it did not load
        QString file;  // full path
        bool users = false;
        std::shared_ptr<const DriveSeries> series; // null when the file failed
        QStringList errors;                        // every error of a failed file
    };

    // Where the shipped files are: installed, /usr/share/qmr-tool/series beside /usr/bin; in a
    // build tree, the folder series/ next to the executable or one or two folders above it.
    static QString shipped_dir();
    // The engineer's own folder: series/ in the data folder that holds the backups.
    static QString user_dir();

    // Every series file of both folders (`user` empty: none), the shipped first, each by its
    // series' name; failed files are listed with their errors.
    static QList<Entry> scan(const QString& shipped = shipped_dir(), const QString& user = user_dir());

    // Every series that loaded, from scan().
    static QList<std::shared_ptr<const DriveSeries>> loaded(const QList<Entry>& entries);

    // The series of that name (case-insensitive) from scan(); null when none loads.
    static std::shared_ptr<const DriveSeries> find(const QList<Entry>& entries, const QString& name);

    // A shipped series, loaded once per run and kept: the records made from it point into it.
    // Throws std::runtime_error (its text in Russian) when the file is missing or broken.
    static std::shared_ptr<const DriveSeries> shipped(const QString& name);
};

// The shipped QMR series (see SeriesCatalog::shipped).
const DriveSeries& qmr_series();

// The fixed registers of the series the records were made from; QMR's for records built by hand.
const SeriesRegisters& registers_of(const OrderedMap<ParamRecord>& records);
