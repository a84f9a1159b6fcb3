#pragma once

#include "model/files/FaultJournal.h"
#include "model/series/SeriesHistory.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

// One drive's merged journal, as qmr-cli, the reports and the window present it.
struct DriveJournal {
    QString drive;              // "адрес 1", or a plant drive's tag
    std::optional<int> address; // on the line
    QString error;              // why the drive itself was not read (its backups still count)
    std::vector<DriveHistory> histories; // oldest first
};

// The merged journal as text for a person and as JSON (series/faults.schema.json) for a script.
class JournalText {
public:
    // "код 10" or the series' text; with the fields: "Частота 48.70 Гц · Ток 11.90 А".
    static QString context_text(const SeriesHistory& history, const FaultRecord& record);
    // "не позже 14.12.2026 09:00 (230 ч включения назад)", from what is known.
    static QString when_text(const JournalEntry& entry);
    // Where the fault was first seen: "ПЧ" or the backup's file name.
    static QString source_text(const QString& source);
    // The journal newest first, then the totals with their growth; every history of the drive,
    // the newest first, a replaced board said so.
    static QString text(const SeriesHistory& history, const DriveJournal& journal);
    // "с прошлого снимка: 12 ч работы, энергия +300": the newest growth of the totals; empty
    // when there is none.
    static QString since_last_text(const SeriesHistory& history, const DriveJournal& journal);
    // Every drive's journal: `faults` newest first, then `histories`, `totals` and `drives`.
    static QJsonObject json(const QString& series, const SeriesHistory& history,
                            const std::vector<DriveJournal>& journals);
    // The rows a report prints of a journal, newest first: the fault ("код N" or its text),
    // how long ago, when first seen, and the context in one text; a replaced board in a row of
    // its own.
    static std::vector<QStringList> report_rows(const SeriesHistory& history,
                                                const DriveJournal& journal);
    // A number as the text shows it: up to the unit's decimals, no trailing zeros.
    static QString number(double value, int decimals);
};
