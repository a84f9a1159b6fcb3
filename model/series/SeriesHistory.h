#pragma once

// What a series file says about the drive's own history: the registers of its fault journal
// (a fault code and the values the drive kept with it, per record, newest first) and of its
// totals (run time, power-on time, energy), with the names, units and decimals they are shown
// with, and the texts of fault codes where the file knows them.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// What a context value is, where the tool needs to know: the simulator fills these from its
// motor, and the power-on time at the fault tells how long ago it was.
enum class HistoryRole { None, Frequency, Current, DcVoltage, State, PowerOnTime, RunTime };

// One value a fault record keeps, as the journal shows it. Its decimals are the journal's own:
// a drive may give one record's register other decimals than its twins'.
struct HistoryField {
    QString name;
    QString unit; // empty: no unit
    int decimals = 0;
    HistoryRole role = HistoryRole::None;
    bool operator==(const HistoryField&) const = default;
};

// One record of the drive's journal: the code register and a register per field.
struct FaultSlot {
    QString code;
    QStringList context; // one code per field, in the fields' order
    bool operator==(const FaultSlot&) const = default;
};

// One total the drive counts; decimals are those of its parameter.
struct HistoryTotal {
    QString code;
    QString unit; // empty: the drive's own unit, not known
    int decimals = 0;
    bool operator==(const HistoryTotal&) const = default;
};

struct SeriesHistory {
    QList<HistoryField> fields;
    QList<FaultSlot> faults; // newest first
    std::optional<HistoryTotal> run_time;
    std::optional<HistoryTotal> power_on_time;
    std::optional<HistoryTotal> energy;
    QMap<int, QString> fault_texts;

    // The text of a fault code; "код N" where the file gives none.
    QString fault_text(int code) const;
    // Every register code of the history: the totals, then the records.
    QStringList codes() const;
    // The field with this role; -1 when none has it.
    int field_of(HistoryRole role) const;
    bool has_totals() const { return run_time || power_on_time || energy; }

    bool operator==(const SeriesHistory&) const = default;
};

// A raw value in a unit's decimals as a number: 4870 with 2 decimals is 48.7.
double history_value(quint16 raw, int decimals);
// The same as text, with exactly `decimals` digits after the point: "48.70".
QString history_text(quint16 raw, int decimals);
