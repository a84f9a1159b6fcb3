/*
 * Turns each definition's min_ref and max_ref into a limit copied from the named record's edited
 * value. bind_dependent_limits resolves the references once into source/target/field triples
 * holding raw pointers into the map, and apply_dependent_limits runs them, so they go stale if the
 * map's records move; the map overload binds and applies in one go. restore_table_limits puts the
 * definitions' fixed limits back.
 */
#include "DependentLimits.h"

#include "model/series/DriveSeries.h"

#include <stdexcept>

void apply_dependent_limits(OrderedMap<ParamRecord>& records, MissingCode missing) {
    apply_dependent_limits(bind_dependent_limits(records, missing));
}

std::vector<BoundRule> bind_dependent_limits(OrderedMap<ParamRecord>& records,
                                             MissingCode missing) {
    std::vector<BoundRule> bound;
    for (auto& [code, rec] : records) {
        if (!rec.def)
            continue;
        // One body serves both limits: each pair names the reference string and, as a member
        // pointer, the record field it feeds.
        for (const auto& [ref, limit] : {std::pair{&rec.def->min_ref, &ParamRecord::min_value},
                                         std::pair{&rec.def->max_ref, &ParamRecord::max_value}}) {
            if (ref->isEmpty())
                continue;
            if (missing == MissingCode::Skip && !records.contains(*ref))
                continue;
            bound.push_back({&records.at(*ref), &rec, limit});
        }
    }
    return bound;
}

void apply_dependent_limits(const std::vector<BoundRule>& rules) {
    for (const BoundRule& rule : rules)
        rule.target->*rule.limit = rule.source->edited_value;
}

void restore_table_limits(OrderedMap<ParamRecord>& records, MissingCode) {
    for (auto& [code, rec] : records)
        if (rec.def && rec.kind != KindReadOnly) {
            rec.min_value = rec.def->min_value;
            rec.max_value = rec.def->max_value;
        }
}

void set_limits(OrderedMap<ParamRecord>& records, int min, int max, const QString& code) {
    ParamRecord& rec = records.at(code);
    // The casts wrap rather than clamp: a min of -1 is stored as 65535.
    rec.min_value = quint16(min);
    rec.max_value = quint16(max);
}
