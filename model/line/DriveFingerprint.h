#pragma once

#include "model/base/CancelFlag.h"
#include "model/base/OrderedMap.h"
#include "tables/ParamRecord.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <optional>
#include <vector>

class DriveSeries;
class ModbusClient;

// What tells one drive of a series from another, as far as the drive itself tells it: the
// read-only registers its series file names (versions, which no change alters, and counters
// such as power-on time, which only grow, at most as fast as the series says). Read before a
// change and again wherever the drive is found after it, it says whether the drive that answers
// there is the one that was changed; drives of one batch may share it, and then nothing can be
// said.
class DriveFingerprint {
public:
    using Clock = std::chrono::steady_clock;

    struct Register {
        QString code;
        quint16 address = 0;
        quint16 decimals = 0;
        double grows_per_hour = 0; // 0: a version, which must stay as it is
    };

    // How the drive found after a change compares with the one before it.
    enum class Verdict {
        Same,      // every register the drive gave fits
        Other,     // another drive: a version differs or a counter went back or ran ahead
        Unchecked, // nothing to compare: the series names no registers, or the drive gave none
        Twins,     // it fits, and so does another drive heard on the line
    };
    struct Match {
        Verdict verdict = Verdict::Unchecked;
        QString why; // Other: what differs; Unchecked and Twins: why nothing can be said
    };

    DriveFingerprint() = default;
    // Values in the order of `registers`; nullopt for a register the drive did not give.
    DriveFingerprint(std::vector<Register> registers, std::vector<std::optional<quint16>> values,
                     Clock::time_point read_at);

    // The registers `series` names, in its order; none for a series that names none (or null).
    static std::vector<Register> registers_of(const DriveSeries* series);

    // Reads `registers` from the drive the client talks to: the run of them in one request, or
    // one request each when the drive refuses, garbles or does not answer that one (silence
    // before anything was given ends the read). A register still not given is left out. A port
    // that fails throws; nothing is sent when there are no registers.
    static DriveFingerprint read(ModbusClient& client, std::vector<Register> registers,
                                 const CancelFlag* cancel = nullptr);

    // The fingerprint a whole set holds: the device values of the records' series' registers,
    // as read at `read_at`.
    static DriveFingerprint of_records(const OrderedMap<ParamRecord>& records,
                                       Clock::time_point read_at = Clock::now());
    // The fingerprint a configuration file of `registers`' series holds (a backup, a snapshot's
    // file: the drive's whole set, its read-only registers too), as read at `read_at`. A file
    // that does not read, or lacks them, gives none of them.
    static DriveFingerprint in_file(const QString& path, std::vector<Register> registers,
                                    Clock::time_point read_at);

    // The series names registers / the drive gave at least one of them.
    bool named() const { return !registers_.empty(); }
    bool given() const;
    const std::vector<Register>& registers() const { return registers_; }
    const std::vector<std::optional<quint16>>& values() const { return values_; }

    // `later`, read from the drive found after a change, against this one read before it.
    // `others`: drives heard elsewhere on the line during the change (the one that answered at
    // the address a reset leaves the drive at); one that fits too makes the answer Twins.
    Match match(const DriveFingerprint& later, const std::vector<DriveFingerprint>& others = {}) const;

    // "P708 2.15, P710 3, P713 5210"; registers not given are left out.
    QString text() const;

private:
    enum class Fit { Fits, Differs, NothingCompared };
    // Whether `b` may be this drive read `elapsed` later (counters compared both ways when
    // `either_way`: two drives read at about the same time).
    Fit fits(const DriveFingerprint& b, bool either_way, QString* difference) const;

    std::vector<Register> registers_;
    std::vector<std::optional<quint16>> values_;
    Clock::time_point read_at_{};
};

// The sentence a report gives for a drive whose identity after a move could not be checked:
// "тот ли это ПЧ, проверить нельзя: …".
QString identity_unchecked_text(const QString& why);
