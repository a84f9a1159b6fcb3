/*
 * Judges a value proposed for a parameter, either as typed text or as a raw register value, by the
 * same rules. The range is checked first against the record's limits, both inclusive; digit-wise
 * kinds then test each digit against the upper limit's. The record overloads format the limits
 * with format_slot and pass them on, so the grid and the import agree.
 */
#include "ValueCheck.h"

#include "model/DecimalText.h"

namespace {

// Compares each typed digit with the upper limit's digit in the same place from the right.
ValueVerdict check_digits(const QString& proposed, const QString& upper_text) {
    // Example: with upper "35", typed "28" passes the range, but 8 is above 5, so the verdict is
    // OutOfRange. A typed text longer than the limit, or one with a sign or separator, is Invalid.
    for (qsizetype i = 0; i < proposed.size(); ++i) {
        const qsizetype limit_at = upper_text.size() - 1 - i;
        const QChar typed = proposed.at(proposed.size() - 1 - i);
        if (limit_at < 0 || !typed.isDigit() || !upper_text.at(limit_at).isDigit())
            return ValueVerdict::Invalid;
        if (typed.digitValue() > upper_text.at(limit_at).digitValue())
            return ValueVerdict::OutOfRange;
    }
    return ValueVerdict::Accept;
}

} // namespace

CheckedValue check_typed_value(const QString& proposed, const QString& lower_text,
                               const QString& upper_text, quint16 kind, int decimals,
                               const QLocale& locale) {
    const auto value = DecimalText::parse(proposed, locale);
    const auto lower = DecimalText::parse(lower_text, locale);
    const auto upper = DecimalText::parse(upper_text, locale);
    if (!value || !lower || !upper)
        return {ValueVerdict::Invalid};
    if (compare(*value, *lower) < 0 || compare(*value, *upper) > 0)
        return {ValueVerdict::OutOfRange};
    if (kind == KindDigitwise) {
        if (const ValueVerdict digits = check_digits(proposed, upper_text);
            digits != ValueVerdict::Accept)
            return {digits};
    }
    const auto raw = value->scaled(decimals);
    if (!raw)
        return {ValueVerdict::Invalid};
    // The cast keeps the low 16 bits: -1,5 with one decimal scales to -15 and is stored as 65521.
    return {ValueVerdict::Accept, quint16(*raw)};
}

ValueVerdict check_raw_value(const ParamRecord& rec, quint16 raw) {
    if (rec.kind == KindReadOnly)
        return ValueVerdict::Invalid;
    // The value and its limits carry the same decimals, so their raw contents compare as the
    // texts would: signed for KindSigned, unsigned otherwise.
    const auto in_range = [&](auto value, auto lower, auto upper) {
        return lower <= value && value <= upper;
    };
    // For signed kinds the same bits are read as two's complement: raw 65535 is -1 and falls
    // inside limits of -100..100.
    const bool inside = rec.kind == KindSigned
                            ? in_range(qint16(raw), qint16(rec.min_value), qint16(rec.max_value))
                            : in_range(raw, rec.min_value, rec.max_value);
    if (!inside)
        return ValueVerdict::OutOfRange;
    if (rec.kind != KindDigitwise)
        return ValueVerdict::Accept;
    // The C locale formats both texts alike for check_digits.
    const QLocale c = QLocale::c();
    return check_digits(format_slot(rec, raw, c), format_slot(rec, rec.max_value, c));
}

CheckedValue check_typed_value(const QString& proposed, const ParamRecord& rec,
                               const QLocale& locale) {
    if (rec.kind == KindReadOnly)
        return {ValueVerdict::Invalid};
    return check_typed_value(proposed, format_slot(rec, rec.min_value, locale),
                             format_slot(rec, rec.max_value, locale), rec.kind, rec.decimals,
                             locale);
}
