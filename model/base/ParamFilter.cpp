/*
 * Decides which parameter codes the grid shows, applying the group prefix, then the engineer's
 * search and changed-only filter.
 */
#include "ParamFilter.h"

bool filter_passes(const ParamFilter& filter, const QString& code, const QString& description,
                   const ParamRecord& rec) {
    // Read-only parameters never count as changed.
    if (filter.changed_only && (rec.kind == KindReadOnly || rec.device_value == rec.factory_value))
        return false;
    const QString search = filter.search.trimmed();
    return search.isEmpty() || code.contains(search, Qt::CaseInsensitive) ||
           description.contains(search, Qt::CaseInsensitive);
}

QStringList codes_shown(const CodeList& list, int slot_count, const QString& group,
                        const ParamFilter& filter, const OrderedMap<ParamRecord>& records,
                        const OrderedMap<QString>& descriptions) {
    // With the default filter, every record lookup is skipped.
    const bool narrowed = filter != ParamFilter{};
    QStringList codes;
    for (int i = 0; i < slot_count && i < code_list_size; ++i) {
        const QString& code = list[std::size_t(i)];
        // An empty code ends the list; later slots are not read.
        if (code.isEmpty())
            break;
        // This is a prefix test: group "P3" takes every code that starts with P3.
        if (!group.isEmpty() && !code.startsWith(group))
            continue;
        if (narrowed && records.contains(code) && descriptions.contains(code) &&
            !filter_passes(filter, code, descriptions.at(code), records.at(code)))
            continue;
        codes << code;
    }
    return codes;
}
