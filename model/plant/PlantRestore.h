#pragma once

#include "model/changes/ChangeFlow.h"
#include "model/line/DriveFingerprint.h"
#include "model/plant/PlantBackup.h"
#include "model/plant/PlantInventory.h"

#include <QString>

#include <optional>

// Writing one plant drive's file of a snapshot back to it, through the write every change
// takes (Rollback: the file loaded as an import, the backup before, the address guard, the
// communication settings last, the read back). The backup is kept under the drive's tag.
//
// A replacement drive is a new one at its factory settings (9600 bit/s, 8N1, address 1): it is
// looked for there on the drive's line, and the write takes it to where the inventory lists
// the drive. Either way the drive must end up answering there. The drive found at address 1 is
// taken for the new one by who it is, never by where it answers: its fingerprint must differ
// from that of every other drive of the line in the snapshot (else it is one of them, and
// nothing is sent), and its values must be its series' factory values (else it is a
// configured drive nobody listed: nothing is sent unless the engineer, having seen what
// differs, goes on).
class PlantRestore {
public:
    // What is known before anything is sent.
    struct Plan {
        QString tag;
        QString file;          // the drive's file in the snapshot
        DriveSetTemplate set;  // its series' set
        LineSettings find_at;  // where the drive is read first
        LineSettings listed;   // where the inventory lists it
        bool gateway = false;  // its line is a gateway: the serial side is the gateway's
        bool replacement = false;
        // A replacement: the other drives of the line as the snapshot holds them.
        struct Known {
            QString tag;
            DriveFingerprint fingerprint;
        };
        std::vector<Known> line_drives;
        // A replacement whose values are not the factory's is written all the same.
        bool configured_ok = false;
    };
    // The plan for the drive `tag` of `inventory` from the snapshot folder `snapshot`; nothing,
    // with the reason in *error, when there is no such drive, file or series, or, for a
    // replacement, when the snapshot lacks the file of a drive listed at address 1 of the line.
    static std::optional<Plan> plan(const PlantInventory& inventory, const QString& snapshot,
                                    const QString& tag, bool replacement, const SeriesSets& sets,
                                    QString* error);

    struct Result {
        // The read (failed_at Read), or the write as Rollback hands it back.
        ChangeResult change;
        // After a write that got through (or had nothing to send): the drive answered where
        // the inventory lists it.
        bool answers_where_listed = false;
        // A replacement refused before anything was sent: what answers at address 1 is one of
        // the line's drives (`listed_drive`: its tag), or a drive whose values are not the
        // factory's; why, for the engineer.
        QString refused;
        QString listed_drive;
    };
    using Done = std::function<void(Result)>;

    // Reads the drive at `plan.find_at` on `session`, then writes the file; `done` gets the
    // result once, unless `receiver` has gone.
    static void start(DriveSession& session, const Plan& plan, ChangeQuestions& questions,
                      QObject* receiver, ChangeFlow::Options options, Done done);

    // The same drive at the same place, as far as the line tells them apart: the port and
    // address and, on a serial line, the speed and format.
    static bool same_place(const LineSettings& a, const LineSettings& b, bool gateway);
};
