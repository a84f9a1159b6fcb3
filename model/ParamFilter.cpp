/*
 * A row is hidden by "changed only" when it is read-only or equals its factory value; otherwise
 * the trimmed search must occur in the code or description.
 */
#include "ParamFilter.h"

bool filter_passes(const ParamFilter& filter, const QString& code, const QString& description,
                   const ParamRecord& rec) {
    if (filter.changed_only && (rec.kind == KindReadOnly || rec.device_value == rec.factory_value))
        return false;
    const QString search = filter.search.trimmed();
    return search.isEmpty() || code.contains(search, Qt::CaseInsensitive) ||
           description.contains(search, Qt::CaseInsensitive);
}
