/*
 * Checks edited or drive values against each record's current limits and reports the crossings.
 * outside_for tests one record and one value. outside_limit and values_outside_limits apply it to
 * the edit column. drive_values_outside_limits applies it to a copy whose edit column holds the
 * device values, with the limits derived again. clamp_to_limits moves values onto the limits they
 * crossed.
 */
#include "OutsideLimits.h"

#include "model/series/DependentLimits.h"
#include "model/series/DriveSeries.h"

namespace {

// The raw slot as the number it stands for, by the record's own signedness.
int number_of(const ParamRecord& rec, quint16 raw) {
    // Signed records compare as 16-bit two's complement: raw 65535 reads as -1, so it lies below a
    // minimum of 0 rather than above a maximum of 100.
    return rec.kind == KindSigned ? int(qint16(raw)) : int(raw);
}

std::optional<OutsideLimit> outside_for(const OrderedMap<ParamRecord>& records,
                                        const QString& code, const ParamRecord& rec,
                                        quint16 raw) {
    if (rec.kind == KindReadOnly)
        return std::nullopt;
    if (rec.def && rec.def->factory_outside_limits && raw == rec.factory_value)
        return std::nullopt;
    const int value = number_of(rec, raw);
    std::optional<OutsideLimit> found;
    if (value > number_of(rec, rec.max_value))
        found = OutsideLimit{code, true, rec.max_value, rec.def ? rec.def->max_ref : QString()};
    else if (value < number_of(rec, rec.min_value))
        found = OutsideLimit{code, false, rec.min_value, rec.def ? rec.def->min_ref : QString()};
    // Both at their factory values, the drive ships so (P307 above the P104 that bounds it).
    if (found && raw == rec.factory_value && !found->ref.isEmpty()) {
        // A ref naming a code absent from the records leaves the finding standing.
        if (records.contains(found->ref)) {
            const ParamRecord& source = records.at(found->ref);
            if (source.edited_value == source.factory_value)
                return std::nullopt;
        }
    }
    return found;
}

} // namespace

std::optional<OutsideLimit> outside_limit(const OrderedMap<ParamRecord>& records,
                                          const QString& code) {
    if (!records.contains(code))
        return std::nullopt;
    const ParamRecord& rec = records.at(code);
    return outside_for(records, code, rec, rec.edited_value);
}

std::vector<OutsideLimit> values_outside_limits(const OrderedMap<ParamRecord>& records) {
    std::vector<OutsideLimit> found;
    for (const auto& [code, rec] : records)
        if (auto outside = outside_for(records, code, rec, rec.edited_value))
            found.push_back(std::move(*outside));
    return found;
}

std::vector<OutsideLimit> drive_values_outside_limits(const OrderedMap<ParamRecord>& records) {
    // Works on a copy so the caller's edit column stays untouched.
    OrderedMap<ParamRecord> drive = records;
    for (auto& [code, rec] : drive)
        rec.edited_value = rec.device_value;
    // Derives the limits from the device values just copied in, so refs follow the drive's own
    // settings rather than the edited ones.
    apply_dependent_limits(drive, MissingCode::Skip);
    return values_outside_limits(drive);
}

void clamp_to_limits(OrderedMap<ParamRecord>& records, const std::vector<OutsideLimit>& outside) {
    for (const OutsideLimit& o : outside)
        records.at(o.code).edited_value = o.limit;
    // Runs after every clamp, so a record whose ref was clamped in the same call gets its new
    // bound here.
    apply_dependent_limits(records, MissingCode::Skip);
}

QString outside_limit_text(const OutsideLimit& outside, const ParamRecord& rec, quint16 raw,
                           const QLocale& locale) {
    QString text = format_slot(rec, raw, locale) +
                   (outside.above ? QStringLiteral(" выше максимума ")
                                  : QStringLiteral(" ниже минимума ")) +
                   format_slot(rec, outside.limit, locale);
    if (!outside.ref.isEmpty())
        text += QStringLiteral(" (%1 следует за %2)")
                    .arg(outside.above ? QStringLiteral("максимум") : QStringLiteral("минимум"),
                         outside.ref);
    return text;
}
