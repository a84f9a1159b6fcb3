/*
 * Parses typed numbers into a sign and normalized digit strings, compares them exactly and scales
 * them to integers without going through floating point.
 */
#include "DecimalText.h"

namespace {

bool all_digits(QStringView s) {
    for (const QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// Compares two magnitudes given as digit strings without leading/trailing zeros.
int compare_magnitude(const DecimalText& a, const DecimalText& b) {
    // With no leading zeros, more whole digits means a larger magnitude.
    if (a.whole.size() != b.whole.size())
        return a.whole.size() < b.whole.size() ? -1 : 1;
    if (const int c = a.whole.compare(b.whole); c != 0)
        return c < 0 ? -1 : 1;
    const qsizetype n = std::max(a.fraction.size(), b.fraction.size());
    // Padding on the right aligns the places: "5" and "25" become "50" and "25".
    const QString fa = a.fraction.leftJustified(n, u'0');
    const QString fb = b.fraction.leftJustified(n, u'0');
    const int c = fa.compare(fb);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool is_zero(const DecimalText& d) {
    return d.whole.isEmpty() && d.fraction.isEmpty();
}

} // namespace

std::optional<DecimalText> DecimalText::parse(const QString& text, const QLocale& locale) {
    QString s = text.trimmed();
    DecimalText d;
    if (s.startsWith(locale.negativeSign()) || s.startsWith(u'-')) {
        d.negative = true;
        s.remove(0, s.startsWith(locale.negativeSign()) ? locale.negativeSign().size() : 1);
    } else if (s.startsWith(locale.positiveSign()) || s.startsWith(u'+')) {
        s.remove(0, s.startsWith(locale.positiveSign()) ? locale.positiveSign().size() : 1);
    }
    // An engineer types what his keyboard gives, whatever the system's locale says.
    qsizetype at = -1;
    qsizetype point_size = 0;
    // The first separator found wins. A second one stays in the fraction and fails the digit test,
    // so "1,2,3" is not a number.
    for (const QString& point : {locale.decimalPoint(), QStringLiteral(","), QStringLiteral(".")}) {
        if (const qsizetype found = s.indexOf(point); found >= 0) {
            at = found;
            point_size = point.size();
            break;
        }
    }
    QString whole = at < 0 ? s : s.left(at);
    QString fraction = at < 0 ? QString() : s.mid(at + point_size);
    // A lone sign or separator leaves both parts empty and is refused; "5." and ".5" are numbers.
    if ((whole.isEmpty() && fraction.isEmpty()) || !all_digits(whole) || !all_digits(fraction))
        return std::nullopt;
    while (whole.startsWith(u'0'))
        whole.remove(0, 1);
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    d.whole = whole;
    d.fraction = fraction;
    // "-0" becomes plain zero, so it compares equal to "0".
    if (is_zero(d))
        d.negative = false;
    return d;
}

std::optional<qint64> DecimalText::scaled(int decimals) const {
    // Example: "60,1" with two decimals gives "60" + "10", which is 6010; "1,234" with two
    // decimals gives 123.
    const QString digits = whole + fraction.left(decimals).leftJustified(decimals, u'0');
    // Eighteen digits always fit in a qint64; nineteen might not.
    if (digits.size() > 18)
        return std::nullopt;
    const qint64 magnitude = digits.isEmpty() ? 0 : digits.toLongLong();
    return negative ? -magnitude : magnitude;
}

int compare(const DecimalText& a, const DecimalText& b) {
    if (a.negative != b.negative)
        return a.negative ? -1 : 1;
    const int c = compare_magnitude(a, b);
    return a.negative ? -c : c;
}
