/*
 * Collects a drive's history from the folders under a snapshot root: each folder whose name parses
 * as a time and holds the drive's CSV file is read as one history snapshot, and journal() merges
 * these with an optional reading taken from the drive itself.
 */
#include "PlantJournal.h"

#include "model/files/FaultJournal.h"

#include <QDir>
#include <QFileInfo>

std::vector<HistorySnapshot> PlantJournal::snapshots(const SeriesHistory& history,
                                                     const QString& root, const QString& tag,
                                                     const QString& until, QStringList* errors) {
    std::vector<HistorySnapshot> out;
    const QStringList names =
        QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        // A finished snapshot's name is its local time; a working one's is hidden.
        const QDateTime when =
            QDateTime::fromString(name, QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"));
        const QString file = QDir(QDir(root).filePath(name)).filePath(tag + QStringLiteral(".csv"));
        // Names are compared with `until` as text; the fixed-width time format makes text order
        // match time order, and folders are listed sorted by name.
        if (!when.isValid() || (!until.isEmpty() && name > until) || !QFileInfo(file).isFile())
            continue;
        QString error;
        // The folder's local time is converted to UTC; a file that fails to read is skipped, its
        // reason kept only when `errors` is given.
        if (auto s = FaultJournal::read_backup(history, file, when.toUTC(), &error))
            out.push_back(std::move(*s));
        else if (errors)
            *errors << QStringLiteral("%1: %2").arg(file, error);
    }
    return out;
}

DriveJournal PlantJournal::journal(const SeriesHistory& history, const QString& root,
                                   const PlantDrive& drive,
                                   std::optional<HistorySnapshot> from_drive) {
    DriveJournal j;
    j.drive = drive.tag;
    j.address = drive.address;
    std::vector<HistorySnapshot> all = snapshots(history, root, drive.tag);
    // The drive's own reading is added last, and merge then combines it with the snapshots.
    if (from_drive)
        all.push_back(std::move(*from_drive));
    j.histories = FaultJournal::merge(history, std::move(all));
    return j;
}
