#include "BackupChoices.h"

#include "model/series/DriveSeries.h"
#include "model/line/ParamSet.h"
#include "model/changes/Rollback.h"

namespace {

QString series_name(const ParamRecords& records) {
    const DriveSeries* series = series_of(records);
    return series ? series->name : QString();
}

} // namespace

std::vector<BackupChoice> BackupChoices::list(const BackupStore& store, const QString& port,
                                              int address, const ParamRecords& drive) {
    ParamRecords base = drive;
    take_device_values(base);
    std::vector<BackupChoice> choices;
    for (BackupStore::Entry& entry : store.list(port, address, series_name(drive))) {
        BackupChoice choice{std::move(entry), -1, {}};
        ParamRecords loaded = base;
        choice.error = Rollback::load(choice.entry.path, loaded);
        if (choice.error.isEmpty())
            choice.differing = int(pending_writes(loaded).size());
        choices.push_back(std::move(choice));
    }
    return choices;
}

QString BackupChoices::last_write(const BackupStore& store, const QString& port, int address,
                                  const ParamRecords& drive) {
    for (const BackupStore::Entry& entry : store.list(port, address, series_name(drive)))
        if (entry.kind == BackupStore::Kind::BeforeChange)
            return entry.path;
    return {};
}
