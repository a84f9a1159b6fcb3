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
};

// Checks the text typed for a parameter of `kind` with `decimals` against the limit texts as
// the grid shows them, all in `locale`: range first (both limits inclusive), then, for
// KindDigitwise, each digit against the upper limit's digit in the same place counted from the
// right. The accepted value is scaled by 10^decimals, cut toward zero, to its low 16 bits.
CheckedValue check_typed_value(const QString& proposed, const QString& lower_text,
                               const QString& upper_text, quint16 kind, int decimals,
                               const QLocale& locale);

// Judges a raw register value against the record's current limits as typing its text into the
// grid would: the same range, and the same digit-by-digit check for KindDigitwise. Read-only
// records take no value: Invalid.
ValueVerdict check_raw_value(const ParamRecord& rec, quint16 raw);

// The same against the record's own limits, kind and decimals, as the grid shows them in
// `locale`. Read-only records take no value: Invalid.
CheckedValue check_typed_value(const QString& proposed, const ParamRecord& rec,
                               const QLocale& locale);
