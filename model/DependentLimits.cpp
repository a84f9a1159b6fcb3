#include "DependentLimits.h"

#include "tables/QMR_table.h"

#include <algorithm>
#include <stdexcept>

namespace {

enum class Limit { Lower, Upper };

struct Rule {
    const char* target;
    Limit limit;
    const char* source; // its edited value, in the target's units, becomes the target's limit
};

// Applied in this order; every rule reads an edited value and writes a limit, so one pass
// reaches the final state. The raw value is copied whatever the decimals: P955 (one decimal)
// takes P010's raw value (two decimals) as the drive itself does, which ships with P955 at
// 100,0 Hz beside P010 at 50,00 Hz. P103 (rated motor current) and P610 (stop mode) keep their
// table limits: the maximum frequency bounds neither.
// clang-format off
constexpr Rule rules[] = {
    {"P008", Limit::Upper, "P010"},
    {"P012", Limit::Lower, "P014"},
    {"P012", Limit::Upper, "P010"},
    {"P013", Limit::Lower, "P014"},
    {"P013", Limit::Upper, "P010"},
    {"P014", Limit::Upper, "P012"},
    {"P021", Limit::Upper, "P010"},
    {"P110", Limit::Upper, "P103"},
    {"P302", Limit::Upper, "P010"},
    {"P303", Limit::Upper, "P305"},
    {"P305", Limit::Lower, "P303"},
    {"P305", Limit::Upper, "P307"},
    {"P307", Limit::Lower, "P305"},
    {"P307", Limit::Upper, "P104"},
    {"P413", Limit::Upper, "P415"},
    {"P415", Limit::Lower, "P413"},
    {"P428", Limit::Upper, "P430"},
    {"P430", Limit::Lower, "P428"},
    {"P800", Limit::Upper, "P010"},
    {"P809", Limit::Upper, "P010"},
    {"P810", Limit::Upper, "P010"},
    {"P819", Limit::Upper, "P010"},
    {"P825", Limit::Upper, "P010"},
    {"P826", Limit::Upper, "P010"},
    {"P828", Limit::Upper, "P010"},
    {"P830", Limit::Upper, "P010"},
    {"P832", Limit::Upper, "P010"},
    {"P845", Limit::Upper, "P846"},
    {"P846", Limit::Lower, "P845"},
    {"P849", Limit::Lower, "P851"},
    {"P849", Limit::Upper, "P010"},
    {"P851", Limit::Upper, "P849"},
    {"P955", Limit::Upper, "P010"},
    {"PA08", Limit::Upper, "P010"},
    {"PA19", Limit::Upper, "PA20"},
    {"PA20", Limit::Lower, "PA19"},
};

// Limits put back before a file import.
constexpr const char* restored[] = {
    "P010", "P008", "P012", "P013", "P021", "P104", "P302", "P303", "P305", "P307", "P611",
    "P800", "P809", "P810", "P819", "P825", "P826", "P828", "P830", "P832", "P849", "P851",
    "PA08", "P011", "P110", "P413", "P415", "P955", "PA19", "PA20", "P428", "P430", "P845",
    "P846",
};
// clang-format on

const TableRow& table_row(const QString& code) {
    const auto rows = qmr_table_rows();
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const TableRow& row) {
        return code == QLatin1String(row.code);
    });
    if (it == rows.end())
        throw std::out_of_range("no table row for " + code.toStdString());
    return *it;
}

} // namespace

void apply_dependent_limits(OrderedMap<ParamRecord>& records, MissingCode missing) {
    apply_dependent_limits(bind_dependent_limits(records, missing));
}

std::vector<BoundRule> bind_dependent_limits(OrderedMap<ParamRecord>& records,
                                             MissingCode missing) {
    std::vector<BoundRule> bound;
    for (const Rule& rule : rules) {
        const QString target = QLatin1String(rule.target);
        const QString source = QLatin1String(rule.source);
        if (missing == MissingCode::Skip && !(records.contains(target) && records.contains(source)))
            continue;
        bound.push_back(
            {&records.at(source), &records.at(target),
             rule.limit == Limit::Lower ? &ParamRecord::min_value : &ParamRecord::max_value});
    }
    return bound;
}

void apply_dependent_limits(const std::vector<BoundRule>& rules) {
    for (const BoundRule& rule : rules)
        rule.target->*rule.limit = rule.source->edited_value;
}

void restore_table_limits(OrderedMap<ParamRecord>& records, MissingCode missing) {
    for (const char* code : restored) {
        const QString key = QLatin1String(code);
        if (missing == MissingCode::Skip && !records.contains(key))
            continue;
        const TableRow& row = table_row(key);
        set_limits(records, row.min_value, row.max_value, key);
    }
}

void set_limits(OrderedMap<ParamRecord>& records, int min, int max, const QString& code) {
    ParamRecord& rec = records.at(code);
    rec.min_value = quint16(min);
    rec.max_value = quint16(max);
}
