#pragma once

// What the commissioning report says about one drive, assembled from its records without any
// drawing: the window and qmr-cli hand it to ReportPdf to be printed.

#include "model/base/OrderedMap.h"
#include "model/files/TrendStore.h"
#include "tables/ParamRecord.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

// One parameter as the report prints it: value texts as the grid shows them, the unit (taken
// from the end of the description, "Время разгона 1, с") after the number.
struct ReportParameter {
    QString code;
    QString description; // without the unit
    QString value;       // the drive's value, with the unit
    QString factory;     // with the unit; "-" for a read-only parameter
    bool operator==(const ReportParameter&) const = default;
};

// A fact about the drive: "Серия" and "QMR".
struct ReportFact {
    QString name;
    QString value;
    bool operator==(const ReportFact&) const = default;
};

// One live value: "Uзпт" and "540 В"; the status reads as the monitor's text.
using ReportLiveValue = ReportFact;

// Who the report is for and who made it, as the engineer types them; any may be empty.
struct ReportSignOff {
    QString customer;
    QString site;
    QString engineer;
    QString notes; // may run over several lines
    bool operator==(const ReportSignOff&) const = default;
};

struct CommissioningReport {
    QString device; // "QMR"
    QString line;   // the line in use: "/dev/ttyUSB0 · 9600 бит/с · 8N1 · адрес 1"
    int address = 1;
    QDateTime made_at;
    // What identifies the drive as far as it tells, in the order printed: its series, line and
    // address, then the registers its series names as telling one drive from another
    // ("Идентификация", "P708 2,15 · P710 3 · …").
    QList<ReportFact> identity;
    ReportSignOff sign_off;
    // Writable parameters whose drive value differs from the factory value, in display order.
    QList<ReportParameter> changed;
    // Edits in the edit column not written to the drive: the report is of the drive, and says
    // so when the engineer still has changes in hand.
    int unwritten_edits = 0;
    // The drive's values beyond the limits its own values set, in display order:
    // "P012 Верх. предельная частота, Гц: 50,00 выше максимума 45,00 (максимум следует за P010)".
    QStringList outside_limits;
    QList<ReportLiveValue> live; // empty when none were read
    // The drive's fault journal as it holds it now, newest first (see JournalText::report_rows);
    // `has_journal`: its series describes one.
    bool has_journal = false;
    std::vector<QStringList> faults;
    QList<ReportParameter> all;  // every parameter, when asked for
};

// Splits "Максимальная частотота, Гц" into the text and the unit "Гц"; a description without
// a unit at its end comes back whole with an empty unit.
std::pair<QString, QString> split_unit(const QString& description);

// Everything the report needs from the parameter set: the codes in display order up to the
// first empty entry; `live` as one poll returns it (status, then six values), if read.
CommissioningReport make_commissioning_report(const CodeList& codes,
                                              const OrderedMap<ParamRecord>& records,
                                              const QString& line, int address,
                                              const QDateTime& made_at,
                                              const std::optional<LiveValues>& live, bool whole_set,
                                              const QLocale& locale = QLocale());
