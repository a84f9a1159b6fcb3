#pragma once

#include "model/base/OrderedMap.h"
#include "tables/ParamRecord.h"

#include <QString>
#include <QStringList>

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

// The codes of one group in display order, from the first `slot_count` of `list` up to its first
// empty code: `group` is the start of the group's codes ("P3", "F05"), empty for every group. A code without
// a record or a description is kept whatever the filter, for the caller to report it.
QStringList codes_shown(const CodeList& list, int slot_count, const QString& group,
                        const ParamFilter& filter, const OrderedMap<ParamRecord>& records,
                        const OrderedMap<QString>& descriptions);
