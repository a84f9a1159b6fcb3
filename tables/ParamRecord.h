#pragma once

#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <array>
#include <vector>

// A parameter's definition in its series file (model/DriveSeries.h).
struct ParamDef;

// How a parameter's raw register value is to be understood.
enum ValueKind : quint16 {
    KindUnsigned = 0,  // plain 16-bit value
    KindReadOnly = 1,  // reported by the drive; no factory value, no limits, never edited
    KindSigned = 2,    // two's complement in every value slot
    KindDigitwise = 3, // each decimal digit is a selection bounded by the upper limit's digit
};

// One drive parameter. Every value is the raw 16-bit register content; only the grid
// scales by `decimals`. Read-only records leave the last three slots at 0 (P000 keeps its
// factory value 1) and nothing reads them.
struct ParamRecord {
    quint16 address = 0;
    quint16 device_value = 0;
    quint16 decimals = 0;
    quint16 edited_value = 0;
    quint16 kind = KindUnsigned;
    quint16 factory_value = 0;
    quint16 min_value = 0;
    quint16 max_value = 0;
    // The definition the record was made from: its dependent limits, its meanings. Null for a
    // record built by hand. The series outlives every record made from it.
    const ParamDef* def = nullptr;

    bool operator==(const ParamRecord&) const = default;
};

// The code list: codes in display order from entry 0, empty entries after the last code.
inline constexpr int code_list_size = 400;
using CodeList = std::array<QString, code_list_size>;

// The eight slots in their fixed order: address, device value, decimals, edited value, kind,
// factory value, lower and upper limit.
std::vector<quint16> record_slots(const ParamRecord& rec);

// Raw register text as the grid shows it: raw / 10^decimals with exactly `decimals` digits
// after the locale's separator; the raw value is read as signed 16-bit when `as_signed`.
QString format_raw(quint16 raw, quint16 decimals, bool as_signed, const QLocale& locale);

// One of the record's value slots shown by the record's own kind (signed for KindSigned).
QString format_slot(const ParamRecord& rec, quint16 raw, const QLocale& locale);
