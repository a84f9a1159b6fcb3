#pragma once

#include <QLocale>
#include <QString>

#include <optional>

// A number typed into the grid, kept as its decimal digits so that scaling to the raw
// register value is exact: 60,10 with two decimals is 6010, never 6009.
struct DecimalText {
    bool negative = false;
    QString whole;    // digits before the separator, no leading zeros
    QString fraction; // digits after the separator, no trailing zeros

    // Parses an optional sign, digits and at most one decimal separator: "," or "." whatever
    // the locale, or the locale's own; blanks around the number are ignored. Nothing else is a
    // number (no group separators: "1,000" is one).
    static std::optional<DecimalText> parse(const QString& text, const QLocale& locale);

    // Raw value with `decimals` digits kept and the rest cut off (toward zero); nothing when it
    // does not fit in 64 bits.
    std::optional<qint64> scaled(int decimals) const;

    // <0, 0, >0 as the exact values compare.
    friend int compare(const DecimalText& a, const DecimalText& b);
};
