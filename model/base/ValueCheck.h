#pragma once

#include "tables/ParamRecord.h"

#include <QLocale>
#include <QString>

// The verdict on a value proposed for a parameter, shared by typing into the grid and by the
// file import, so that both let through exactly what the drive takes.
enum class ValueVerdict {
    Accept,
    OutOfRange, // outside the limits, or a digit-wise value with a digit above the limit's
    Invalid,    // not a number, or a digit-wise value that cannot be compared digit by digit
};

struct CheckedValue {
    ValueVerdict verdict = ValueVerdict::Invalid;
    quint16 raw = 0; // the register content to store; set when accepted
    // A digit-wise value refused for one digit: its place counted from the right (0 the
    // units); -1 when the whole value is out of range or accepted.
    int digit = -1;
};

// Checks the text typed for a parameter of `kind` with `decimals` against the limit texts as
// the grid shows them, all in `locale`: range first (both limits inclusive), then, for
// KindDigitwise, each digit against the upper limit's digit in the same place counted from the
// right. The accepted value is scaled by 10^decimals, cut toward zero, to its low 16 bits.
CheckedValue check_typed_value(const QString& proposed, const QString& lower_text,
                               const QString& upper_text, quint16 kind, int decimals,
                               const QLocale& locale);

// The same check against the record's own limits, as the grid shows them. A value equal to the
// record's factory value is accepted whatever the limits say: the drive ships with it, so a
// factory drive's values always go back in (P322's factory 60,0 lies below its lower limit).
// Read-only records take no value: Invalid.
CheckedValue check_typed_value(const QString& proposed, const ParamRecord& rec,
                               const QLocale& locale);

// Judges a raw register value against the record's current limits as typing its text into the
// grid would: the same range, and the same digit-by-digit check for KindDigitwise; the factory
// value is accepted as when typed. Read-only records take no value: Invalid.
ValueVerdict check_raw_value(const ParamRecord& rec, quint16 raw);

// The detail of a refused value for the engineer: the limits ("Допустимо от 0,00 до 50,00."),
// for a digit-wise value the digit that is too large, and the factory value when it lies
// outside the limits.
QString out_of_range_detail(const ParamRecord& rec, const QString& proposed,
                            const CheckedValue& checked, const QLocale& locale);

// Why a text was not taken as a value (the verdict Invalid): what the parameter expects
// ("Ожидается число с 2 знаками после запятой.", for a digit-wise value only digits, no more
// than its upper limit has) and its limits.
QString invalid_detail(const ParamRecord& rec, const QLocale& locale);
