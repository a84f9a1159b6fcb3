#pragma once

#include "model/OrderedMap.h"
#include "tables/ParamRecord.h"

#include <vector>

// What to do when a rule names a code the record map does not hold. The QMR map holds every
// code the rules name; the HTW map holds only P902 onwards, and its rules skip the rest.
enum class MissingCode { Fail, Skip };

// Derives every dependent limit from the edited values: the maximum frequency P010 bounds many
// frequencies, P012/P014 bound each other, the V/f points stay in order, and lower/upper pairs
// must not cross. A source value is carried over in the target's decimals (P010 50,00 Hz gives
// P955 50,0 Hz); no edited value is clamped.
void apply_dependent_limits(OrderedMap<ParamRecord>& records, MissingCode missing);

// The same rules looked up once in one record map, for callers that derive the limits many
// times over (the file import). Valid while the map's records stay where they are.
struct BoundRule {
    const ParamRecord* source;
    ParamRecord* target;
    quint16 ParamRecord::*limit; // &ParamRecord::min_value or &ParamRecord::max_value
};
std::vector<BoundRule> bind_dependent_limits(OrderedMap<ParamRecord>& records, MissingCode missing);
void apply_dependent_limits(const std::vector<BoundRule>& rules);

// Puts the limits the rules touch back to their values in the QMR parameter table, so that a
// configuration file is tested against the table's limits. P014 stays derived.
void restore_table_limits(OrderedMap<ParamRecord>& records, MissingCode missing);

// Sets both limits of one record to the low 16 bits of `min` and `max`.
void set_limits(OrderedMap<ParamRecord>& records, int min, int max, const QString& code);
