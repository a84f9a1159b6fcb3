/*
 * Works on whole record maps without touching the line: looks up QMR definitions, turns raw values
 * into text or numbers, and compares value slots within one map or across two. untouched_values
 * and follow_drive are a pair: the flags taken before a whole read are matched by position to the
 * records walked afterwards, so the map must keep its order and size between the two calls.
 * pending_writes builds on differing_values and moves the series' communication codes to the end.
 */
#include "ParamSet.h"

#include "model/series/DependentLimits.h"
#include "model/series/SeriesCatalog.h"
#include "model/line/SeriesLine.h"

#include <cmath>

OrderedMap<ParamRecord> qmr_param_set() {
    return qmr_series().records();
}

CodeList qmr_code_list() {
    return qmr_series().code_list();
}

QString qmr_description(const QString& code) {
    const ParamDef* def = qmr_series().find(code);
    return def ? def->description : QString();
}

QString description_of(const ParamRecord& rec) {
    return rec.def ? rec.def->description : QString();
}

QString value_with_meaning(const ParamRecord& rec, quint16 raw, const QLocale& locale) {
    const QString text = format_slot(rec, raw, locale);
    const QString meaning = rec.def ? rec.def->meaning(raw) : QString();
    // Without a definition, or when it gives no meaning for this raw value, the text stands alone;
    // otherwise "8" and "57600 бит/с" become "8 (57600 бит/с)".
    return meaning.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, meaning);
}

void take_device_values(OrderedMap<ParamRecord>& records) {
    for (auto& [code, rec] : records)
        rec.edited_value = rec.device_value;
}

std::vector<bool> untouched_values(const OrderedMap<ParamRecord>& records) {
    std::vector<bool> untouched;
    untouched.reserve(records.size());
    for (const auto& [code, rec] : records)
        untouched.push_back(rec.edited_value == rec.device_value);
    return untouched;
}

void follow_drive(OrderedMap<ParamRecord>& records, const std::vector<bool>& untouched) {
    std::size_t i = 0;
    for (auto& [code, rec] : records) {
        // Flags go by position; records beyond the end of `untouched` keep their edited values.
        if (i < untouched.size() && untouched[i])
            rec.edited_value = rec.device_value;
        ++i;
    }
}

ConfigImportResult load_config(QIODevice& in, OrderedMap<ParamRecord>& records) {
    const ConfigImportResult result = import_config(in, records);
    // The limits are derived again from the imported edited values; MissingCode::Fail decides what
    // a rule naming a code the map lacks does.
    apply_dependent_limits(records, MissingCode::Fail);
    return result;
}

QList<ValueDifference> differing_values(const OrderedMap<ParamRecord>& records,
                                        quint16 ParamRecord::*left, quint16 ParamRecord::*right) {
    QList<ValueDifference> out;
    for (const auto& [code, rec] : records)
        if (rec.kind != KindReadOnly && rec.*left != rec.*right)
            out.append({code, rec.*left, rec.*right});
    return out;
}

QList<ValueDifference> differing_values(const OrderedMap<ParamRecord>& left,
                                        const OrderedMap<ParamRecord>& right,
                                        quint16 ParamRecord::*slot) {
    QList<ValueDifference> out;
    for (const auto& [code, rec] : left) {
        // Every code of `left` must be present in `right`.
        const quint16 other = right.at(code).*slot;
        if (rec.kind != KindReadOnly && rec.*slot != other)
            out.append({code, rec.*slot, other});
    }
    return out;
}

QStringList pending_writes(const OrderedMap<ParamRecord>& records) {
    const SeriesComm& comm = series_or_qmr(records).comm;
    QStringList first, last;
    for (const ValueDifference& d :
         differing_values(records, &ParamRecord::device_value, &ParamRecord::edited_value))
        (comm.is_comm_code(d.code) ? last : first) << d.code;
    return first + last;
}

double display_number(const ParamRecord& rec, quint16 raw) {
    // A signed kind reads the register as two's complement: raw 65526 with one decimal gives -10 /
    // 10 = -1.0, where an unsigned kind gives 6552.6.
    const double value = rec.kind == KindSigned ? double(qint16(raw)) : double(raw);
    return value / std::pow(10.0, rec.decimals);
}
