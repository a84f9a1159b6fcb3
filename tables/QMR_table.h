#pragma once

#include "tables/ParamRecord.h"

#include <QString>

#include <array>
#include <span>

// One row of a built-in parameter table. Read-only rows leave factory, min and max at 0
// (P000 has factory 1).
struct TableRow {
    const char* code;
    quint16 address;
    quint16 decimals;
    quint16 kind;
    quint16 factory_value;
    quint16 min_value;
    quint16 max_value;
    const char* description; // UTF-8

    ParamRecord record() const {
        return {address, 0, decimals, 0, kind, factory_value, min_value, max_value};
    }
};

// The QMR drive's 304 rows in record-map order: code-list order with P010 moved
// directly before P008.
std::span<const TableRow> qmr_table_rows();

// The QMR code list: 304 codes in display order from entry 0, then empty entries.
CodeList qmr_code_list();
