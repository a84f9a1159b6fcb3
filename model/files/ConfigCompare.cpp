#include "ConfigCompare.h"

#include "model/series/DependentLimits.h"

ConfigComparison compare_config(QIODevice& in, const OrderedMap<ParamRecord>& records,
                                const OrderedMap<QString>& descriptions, const CodeList& codes,
                                const QLocale& locale) {
    // Every edited value starts at the drive's value, so after the import an edited value
    // differs from the drive's exactly where the file set a different one.
    OrderedMap<ParamRecord> copy = records;
    for (auto& [code, rec] : copy)
        rec.edited_value = rec.device_value;
    apply_dependent_limits(copy, MissingCode::Skip);

    ConfigComparison result;
    result.import = import_config(in, copy);
    for (const QString& code : codes) {
        if (code.isEmpty())
            break;
        if (!copy.contains(code))
            continue;
        const ParamRecord& rec = copy.at(code);
        if (rec.kind == KindReadOnly || rec.edited_value == rec.device_value)
            continue;
        result.differences.push_back(
            {code, descriptions.contains(code) ? descriptions.at(code) : QString(),
             format_slot(rec, rec.device_value, locale),
             format_slot(rec, rec.edited_value, locale)});
    }
    return result;
}
