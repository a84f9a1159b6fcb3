/*
 * Decides whether a proposed parameter value is one the drive takes, and words the refusal when it
 * is not. The value can arrive as typed text or as a raw register word. Typed text is parsed as a
 * decimal and compared with the limit texts, formatted in the same locale; for KindDigitwise it is
 * then checked digit by digit against the upper limit. A raw word is compared directly with the
 * record's limits, and for digit-wise kinds it is formatted in the C locale for the same digit
 * check. A value that fails only on the limits is still accepted when it equals the record's
 * factory value. The two detail functions build the Russian explanations shown for OutOfRange and
 * Invalid.
 */
#include "ValueCheck.h"

#include "model/base/DecimalText.h"

namespace {

// Compares each typed digit with the upper limit's digit in the same place from the right.
CheckedValue check_digits(const QString& proposed, const QString& upper_text) {
    // Places are counted from the right, with i = 0 the units. Example: proposed "35" against
    // upper "29": at i = 0, 5 is not above 9; at i = 1, 3 is above 2, so the result is OutOfRange
    // with digit 1. A typed text shorter than the limit leaves the limit's higher places
    // unchecked.
    for (qsizetype i = 0; i < proposed.size(); ++i) {
        const qsizetype limit_at = upper_text.size() - 1 - i;
        const QChar typed = proposed.at(proposed.size() - 1 - i);
        // A digit-wise value with decimals (HTW's F0638) has its separator where the limit has.
        if (limit_at >= 0 && !typed.isDigit() && typed == upper_text.at(limit_at))
            continue;
        // A typed text longer than the limit, or a non-digit that does not match the limit's
        // character in that place, cannot be compared digit by digit: Invalid.
        if (limit_at < 0 || !typed.isDigit() || !upper_text.at(limit_at).isDigit())
            return {ValueVerdict::Invalid};
        if (typed.digitValue() > upper_text.at(limit_at).digitValue())
            return {ValueVerdict::OutOfRange, 0, int(i)};
    }
    return {ValueVerdict::Accept};
}

// The factory raw word is formatted as the grid shows it and then parsed back, so it is compared
// in the same form as the typed value. A factory text that does not parse never matches.
bool is_factory_text(const DecimalText& value, const ParamRecord& rec, const QLocale& locale) {
    const auto factory = DecimalText::parse(format_slot(rec, rec.factory_value, locale), locale);
    return factory && compare(value, *factory) == 0;
}

// The range, and for KindDigitwise each digit: what the limits alone say of a raw value.
ValueVerdict check_against_limits(const ParamRecord& rec, quint16 raw) {
    // The value and its limits carry the same decimals, so their raw contents compare as the
    // texts would: signed for KindSigned, unsigned otherwise.
    const auto in_range = [&](auto value, auto lower, auto upper) {
        return lower <= value && value <= upper;
    };
    // Signedness matters here: raw 0xFFFF is -1 for KindSigned but 65535 otherwise. Limits of
    // -10..10 therefore take it only as signed.
    const bool inside = rec.kind == KindSigned
                            ? in_range(qint16(raw), qint16(rec.min_value), qint16(rec.max_value))
                            : in_range(raw, rec.min_value, rec.max_value);
    if (!inside)
        return ValueVerdict::OutOfRange;
    if (rec.kind != KindDigitwise)
        return ValueVerdict::Accept;
    // The C locale gives both texts the same separator, so the digit check does not depend on the
    // user's locale. Only the verdict is kept; the refused place is dropped.
    const QLocale c = QLocale::c();
    return check_digits(format_slot(rec, raw, c), format_slot(rec, rec.max_value, c)).verdict;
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
    // The range is checked before the digits, so a whole value outside the limits reports digit
    // -1. out_of_range_detail reads -1 as a refusal of the whole value.
    if (compare(*value, *lower) < 0 || compare(*value, *upper) > 0)
        return {ValueVerdict::OutOfRange};
    if (kind == KindDigitwise) {
        if (const CheckedValue digits = check_digits(proposed, upper_text);
            digits.verdict != ValueVerdict::Accept)
            return digits;
    }
    // Example: "12,34" with decimals 2 becomes 1234. If scaled() yields nothing, the result is
    // Invalid even though the range check passed.
    const auto raw = value->scaled(decimals);
    if (!raw)
        return {ValueVerdict::Invalid};
    return {ValueVerdict::Accept, quint16(*raw)};
}

CheckedValue check_typed_value(const QString& proposed, const ParamRecord& rec,
                               const QLocale& locale) {
    if (rec.kind == KindReadOnly)
        return {ValueVerdict::Invalid};
    // The limits are formatted in the caller's locale, so the typed text and both limits parse
    // alike.
    CheckedValue checked =
        check_typed_value(proposed, format_slot(rec, rec.min_value, locale),
                          format_slot(rec, rec.max_value, locale), rec.kind, rec.decimals, locale);
    if (checked.verdict != ValueVerdict::OutOfRange || rec.kind == KindReadOnly)
        return checked;
    // Only an OutOfRange verdict can be rescued by the factory value; Invalid text stays refused.
    // The raw value stored is the record's own factory word.
    if (const auto value = DecimalText::parse(proposed, locale);
        value && is_factory_text(*value, rec, locale))
        return {ValueVerdict::Accept, rec.factory_value};
    return checked;
}

ValueVerdict check_raw_value(const ParamRecord& rec, quint16 raw) {
    if (rec.kind == KindReadOnly)
        return ValueVerdict::Invalid;
    // This is checked before the limits, matching the typed path, where the factory value passes
    // whatever the limits say.
    if (raw == rec.factory_value)
        return ValueVerdict::Accept;
    return check_against_limits(rec, raw);
}

QString out_of_range_detail(const ParamRecord& rec, const QString& proposed,
                            const CheckedValue& checked, const QLocale& locale) {
    const QString lower = format_slot(rec, rec.min_value, locale);
    const QString upper = format_slot(rec, rec.max_value, locale);
    QString text = QStringLiteral("Допустимо от %1 до %2.").arg(lower, upper);
    // Only check_digits sets digit. Since it counts from the right, it indexes both the trimmed
    // typed text and the upper text from their ends. Example: typed "35", upper "29", digit 1
    // yields place 2, digit 3 against limit digit 2.
    if (checked.digit >= 0) {
        const QString typed = proposed.trimmed();
        const qsizetype typed_at = typed.size() - 1 - checked.digit;
        const qsizetype limit_at = upper.size() - 1 - checked.digit;
        if (typed_at >= 0 && limit_at >= 0)
            text = QStringLiteral("Цифра %2 в разряде %1 справа больше цифры %3 верхнего "
                                  "предела %4. ")
                       .arg(checked.digit + 1)
                       .arg(typed.at(typed_at))
                       .arg(upper.at(limit_at))
                       .arg(upper) +
                   text;
    }
    // The factory note is added only when the factory value itself fails the limits.
    if (check_against_limits(rec, rec.factory_value) != ValueVerdict::Accept)
        text += QStringLiteral(" Заводское значение %1 допустимо всегда.")
                    .arg(format_slot(rec, rec.factory_value, locale));
    return text;
}

QString invalid_detail(const ParamRecord& rec, const QLocale& locale) {
    if (rec.kind == KindReadOnly)
        return QStringLiteral("Параметр только для чтения.");
    const QString lower = format_slot(rec, rec.min_value, locale);
    const QString upper = format_slot(rec, rec.max_value, locale);
    const QString limits = QStringLiteral("Допустимо от %1 до %2.").arg(lower, upper);
    if (rec.kind == KindDigitwise)
        return QStringLiteral("Ожидаются только цифры, не больше, чем у верхнего предела %1. ")
                   .arg(upper) +
               limits;
    static const QString places[] = {
        QStringLiteral("Ожидается целое число."),
        QStringLiteral("Ожидается число с одним знаком после запятой."),
    };
    // Decimals 0 and 1 use fixed wording from places; two or more use the numbered sentence.
    const QString expected =
        rec.decimals < 2
            ? places[rec.decimals]
            : QStringLiteral("Ожидается число с %1 знаками после запятой.").arg(rec.decimals);
    return expected + u' ' + limits;
}
