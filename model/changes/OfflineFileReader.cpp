/*
 * Reads a configuration file for work without a drive, either on the caller's thread through
 * read_offline_file or on a one-thread pool through OfflineFileReader. The reader hands results
 * back on its own thread, and only for the latest request.
 */
#include "OfflineFileReader.h"

#include "model/base/SystemError.h"
#include "model/base/InputFile.h"
#include "model/changes/OfflineConfig.h"
#include "model/series/SeriesCatalog.h"
#include "model/files/SeriesOfFile.h"

#include <QFile>
#include <QMetaObject>

OfflineFile read_offline_file(const QString& path, std::shared_ptr<const DriveSeries> series,
                              const QList<std::shared_ptr<const DriveSeries>>& known) {
    OfflineFile read;
    read.path = path;
    QFile file;
    if (const QString error = open_config_file(file, path); !error.isEmpty()) {
        read.error = error;
        return read;
    }
    // A file that belongs mostly to another known series is refused, naming both series.
    if (const QString other = other_series_of_file(file, *series, known); !other.isEmpty()) {
        read.error = other_series_text(other, series->name);
        return read;
    }
    // other_series_of_file has read from the file, so it is rewound before the import.
    if (!file.seek(0)) {
        read.error = device_error(file);
        return read;
    }
    read.import = open_offline(file, read.records, *series);
    if (read.import.read_error)
        read.error = read.import.error;
    else if (read.import.config_lines == 0)
        read.error = no_config_lines_text();
    // On any error the records are cleared and the series left unset, so a refused file carries
    // only its path, error and import summary.
    if (!read.error.isEmpty()) {
        read.records = {};
        return read;
    }
    read.series = std::move(series);
    return read;
}

OfflineFileReader::OfflineFileReader(QObject* parent) : QObject(parent) {
    // A single thread runs the reads one at a time, in the order they were asked for.
    pool_.setMaxThreadCount(1);
}

OfflineFileReader::~OfflineFileReader() {
    // Queued jobs capture this, so the destructor waits until all have run.
    pool_.waitForDone();
}

void OfflineFileReader::read(const QString& path, std::shared_ptr<const DriveSeries> series,
                             std::function<void(OfflineFile)> done) {
    // Each request takes a new id; reads 1 and 2 started back to back hand back only the result of
    // 2.
    const quint64 id = ++latest_;
    ++pending_;
    pool_.start([this, id, path, series = std::move(series), done = std::move(done)] {
        OfflineFile read =
            read_offline_file(path, series, SeriesCatalog::loaded(SeriesCatalog::scan()));
        // With this as context the lambda is queued to the object's thread, so pending_ and
        // latest_ change only there; pending_ also drops for a result that is discarded, so
        // reading() can return to false.
        QMetaObject::invokeMethod(this, [this, id, done, read = std::move(read)]() mutable {
            --pending_;
            if (id == latest_)
                done(std::move(read));
        });
    });
}
