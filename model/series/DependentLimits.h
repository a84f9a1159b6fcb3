#pragma once

#include "model/base/OrderedMap.h"
#include "tables/ParamRecord.h"

#include <vector>

// What to do when a definition's limit names a code the record map does not hold. A map made
// from one series holds every code its references name (the loader sees to it); a map put
// together from parts may not.
enum class MissingCode { Fail, Skip };

// Derives every dependent limit from the edited values, as the records' definitions say: the
// limit of a parameter with min_ref or max_ref is the edited value of the parameter named
// there (QMR: the maximum frequency P010 bounds many frequencies, P012/P014 bound each other,
// the V/f points stay in order, lower/upper pairs must not cross). The raw value is copied as
// it stands (P010 50,00 Hz, raw 5000, gives P955 an upper limit of 500,0 Hz, as on the drive);
// no edited value is clamped. Records without a definition keep their limits.
void apply_dependent_limits(OrderedMap<ParamRecord>& records, MissingCode missing);

// The same references looked up once in one record map, for callers that derive the limits many
// times over (the file import). Valid while the map's records stay where they are.
struct BoundRule {
    const ParamRecord* source;
    ParamRecord* target;
    quint16 ParamRecord::*limit; // &ParamRecord::min_value or &ParamRecord::max_value
};
std::vector<BoundRule> bind_dependent_limits(OrderedMap<ParamRecord>& records, MissingCode missing);
void apply_dependent_limits(const std::vector<BoundRule>& rules);

// Puts every limit back to its definition's value, as the series file gives it.
void restore_table_limits(OrderedMap<ParamRecord>& records, MissingCode missing);

// Sets both limits of one record to the low 16 bits of `min` and `max`.
void set_limits(OrderedMap<ParamRecord>& records, int min, int max, const QString& code);
