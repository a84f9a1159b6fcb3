#pragma once

#include "model/files/ConfigFile.h"
#include "model/series/DriveSeries.h"
#include "model/base/OrderedMap.h"
#include "tables/ParamRecord.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>

// A configuration file opened without a drive, as it was read.
struct OfflineFile {
    QString path;
    QString error; // why the file was refused; then nothing else is set
    std::shared_ptr<const DriveSeries> series;
    OrderedMap<ParamRecord> records; // the series' set with the file in the edit column
    ConfigImportResult import;
};

// Reads `path` as the import reads a file, on the caller's thread, with the import's checks: a
// regular file no larger than config_file_max_bytes, not mostly another series' (of `known`), at
// least one configuration line in it; the bad lines are listed in `import`.
OfflineFile read_offline_file(const QString& path, std::shared_ptr<const DriveSeries> series,
                              const QList<std::shared_ptr<const DriveSeries>>& known);

// Reads files for work without a drive on a thread of its own, so that a slow disk or a large
// file never holds the window. The result comes back on this object's thread, and only that of
// the latest read(): an earlier one still under way is dropped. Going waits for the file being
// read, which its size bounds.
class OfflineFileReader : public QObject {
public:
    explicit OfflineFileReader(QObject* parent = nullptr);
    ~OfflineFileReader() override;

    // Reads `path` for `series` against every series the catalog finds.
    void read(const QString& path, std::shared_ptr<const DriveSeries> series,
              std::function<void(OfflineFile)> done);
    // A read's result has not been handed back yet.
    bool reading() const { return pending_ > 0; }

private:
    QThreadPool pool_;
    quint64 latest_ = 0;
    int pending_ = 0;
};
