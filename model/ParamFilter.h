#pragma once

#include "tables/ParamRecord.h"

#include <QString>

// What the engineer narrows the parameter grid to, on top of the group list. It changes only
// which rows are shown.
struct ParamFilter {
    QString search;            // part of a code or of a description, any case; blank: all
    bool changed_only = false; // only parameters whose drive value differs from the factory's

    bool operator==(const ParamFilter&) const = default;
};

// Whether a parameter passes the filter. "Changed" is what the grid marks in pink: a writable
// parameter whose drive value differs from its factory value.
bool filter_passes(const ParamFilter& filter, const QString& code, const QString& description,
                   const ParamRecord& rec);
