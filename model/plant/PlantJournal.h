#pragma once

#include "model/files/JournalText.h"
#include "model/plant/PlantInventory.h"
#include "model/series/HistorySnapshot.h"

#include <QString>

#include <vector>

// The history of a plant's drives from the snapshots the plant has taken of them.
class PlantJournal {
public:
    // Every finished snapshot in `root` that holds the drive's file (up to the one named
    // `until`, when given), as a history snapshot at the snapshot's time; a file that does not
    // read is passed over with its reason in `errors`.
    static std::vector<HistorySnapshot> snapshots(const SeriesHistory& history,
                                                  const QString& root, const QString& tag,
                                                  const QString& until = {},
                                                  QStringList* errors = nullptr);

    // The drive's journal from its snapshots and, when given, what the drive itself holds now.
    static DriveJournal journal(const SeriesHistory& history, const QString& root,
                                const PlantDrive& drive,
                                std::optional<HistorySnapshot> from_drive = std::nullopt);
};
