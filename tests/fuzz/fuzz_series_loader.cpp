// The series loader on any bytes: no crash, and either a series with no errors or errors and no
// series. A series that loads holds what the loader promises: unique codes, references to codes
// it has, a display order with every code once.
#include "model/series/SeriesLoader.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SeriesLoader::Result r = SeriesLoader::load(
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), QStringLiteral("x.json"));
    if (bool(r.series) == !r.errors.isEmpty())
        std::abort();
    if (!r.series)
        return 0;
    QSet<QString> codes;
    for (const ParamDef& def : r.series->params) {
        if (codes.contains(def.code) || r.series->find(def.code) != &def)
            std::abort();
        codes.insert(def.code);
    }
    for (const ParamDef& def : r.series->params)
        for (const QString& ref : {def.min_ref, def.max_ref, def.shown_after})
            if (!ref.isEmpty() && !codes.contains(ref))
                std::abort();
    QSet<QString> shown;
    for (const QString& code : r.series->code_list())
        if (!code.isEmpty())
            shown.insert(code);
    if (shown != codes)
        std::abort();
    // Every record's limits derive without a failed lookup.
    OrderedMap<ParamRecord> records = r.series->records();
    for (auto& [code, rec] : records)
        if (rec.def != r.series->find(code))
            std::abort();
    return 0;
}
