#pragma once

// Whole-set comparisons of the QMR parameter set, without any window: what a write would
// send, what differs between two sets of values, how a value reads to a person.

#include "model/files/ConfigFile.h"
#include "model/base/OrderedMap.h"
#include "model/line/ParamExchange.h"
#include "tables/ParamRecord.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <vector>

// The QMR drive's records as the device model holds them before a read: the series file's
// order, limits and factory values, device and edited values 0.
OrderedMap<ParamRecord> qmr_param_set();

// The QMR code list (display order).
CodeList qmr_code_list();

// The series file's description of a QMR parameter; empty for a code the series lacks.
QString qmr_description(const QString& code);

// The description the record's series file gives; empty for a record without a definition.
QString description_of(const ParamRecord& rec);

// A raw value as the grid shows it, with its meaning where the series file gives one:
// "8 (57600 бит/с)".
QString value_with_meaning(const ParamRecord& rec, quint16 raw, const QLocale& locale);

// Copies every device value into the edited value, as after connecting.
void take_device_values(OrderedMap<ParamRecord>& records);

// Before a whole read: which records' edited values are the drive's, that is, untouched by the
// engineer (in record order).
std::vector<bool> untouched_values(const OrderedMap<ParamRecord>& records);
// After it: the untouched values follow what the drive holds now, so that only edits not
// written yet stay in the edit column (a reset or a change on the keypad is not undone by the
// next write).
void follow_drive(OrderedMap<ParamRecord>& records, const std::vector<bool>& untouched);

// Loads a configuration file into the edit column as the window's import does: the lines are
// judged against the limits the file's own values give, and the limits follow the result.
ConfigImportResult load_config(QIODevice& in, OrderedMap<ParamRecord>& records);

// One writable parameter whose two values differ, as raw register contents.
struct ValueDifference {
    QString code;
    quint16 left = 0;
    quint16 right = 0;
    bool operator==(const ValueDifference&) const = default;
};

// Writable records (not read-only) whose two value slots differ, in record order.
QList<ValueDifference> differing_values(const OrderedMap<ParamRecord>& records,
                                        quint16 ParamRecord::*left, quint16 ParamRecord::*right);

// Writable records whose value differs between two maps of the same table, in record order.
QList<ValueDifference> differing_values(const OrderedMap<ParamRecord>& left,
                                        const OrderedMap<ParamRecord>& right,
                                        quint16 ParamRecord::*slot);

// The codes write_changed_params sends, in its order: every writable record whose edited
// value differs from the device value, the communication parameters of their series last.
QStringList pending_writes(const OrderedMap<ParamRecord>& records);

// A raw value in display units as a number, for machine-readable output; format_slot
// gives the text the grid shows.
double display_number(const ParamRecord& rec, quint16 raw);
