#pragma once

#include "model/base/OrderedMap.h"
#include "tables/ParamRecord.h"

#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

// A value in the edit column beyond one of its record's limits as they stand now. The limits
// follow other parameters and nothing clamps a value when they move (P012 stays 50,00 when P010
// is lowered to 45,00), so such a value is shown and put to the engineer instead of being sent
// or left as it is without a word.
struct OutsideLimit {
    QString code;
    bool above = false; // beyond the upper limit; else below the lower one
    quint16 limit = 0;  // the raw limit crossed
    QString ref;        // the parameter that limit follows; empty for the series file's own
    bool operator==(const OutsideLimit&) const = default;
};

// Whether the edited value of `code` lies beyond its limits. Read-only records have none. What
// the drive ships with is not counted: a factory value the series file marks as outside its
// limits, or one beyond a limit that follows a parameter itself at its factory value.
std::optional<OutsideLimit> outside_limit(const OrderedMap<ParamRecord>& records,
                                          const QString& code);

// Every edited value beyond its limits, in the records' order.
std::vector<OutsideLimit> values_outside_limits(const OrderedMap<ParamRecord>& records);

// The drive's own values beyond the limits its own values set (the limits derived from the
// drive values, not from the edit column): what a report of the drive states.
std::vector<OutsideLimit> drive_values_outside_limits(const OrderedMap<ParamRecord>& records);

// Sets the edited value of each of `outside` to the limit it crossed, then derives the limits
// again (a clamped value may move another's limits: the caller looks again).
void clamp_to_limits(OrderedMap<ParamRecord>& records, const std::vector<OutsideLimit>& outside);

// "50,00 выше максимума 45,00 (максимум следует за P010)" for the value `raw` of `rec`.
QString outside_limit_text(const OutsideLimit& outside, const ParamRecord& rec, quint16 raw,
                           const QLocale& locale);
