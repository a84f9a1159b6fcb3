// A whole configuration file imported into the drive's table. Whatever the bytes: no crash,
// the counts agree, no edited value of a line found bad is taken, and every value taken lies
// within the limits that the values give.
#include "model/files/ConfigFile.h"
#include "model/series/DependentLimits.h"
#include "model/base/ValueCheck.h"
#include "model/series/SeriesLoader.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

namespace {

// The QMR series, kept for the whole run: the records point into it.
OrderedMap<ParamRecord> drive_records() {
    static const auto series = SeriesLoader::load_file(QStringLiteral(QMR_SERIES_DIR "/qmr.json")).series;
    if (!series)
        std::abort();
    OrderedMap<ParamRecord> records = series->records();
    for (auto& [code, rec] : records)
        rec.edited_value = rec.device_value = rec.factory_value;
    apply_dependent_limits(records, MissingCode::Fail);
    return records;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const OrderedMap<ParamRecord> before = drive_records();
    OrderedMap<ParamRecord> records = before;
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char*>(data), qsizetype(size));
    buffer.open(QIODevice::ReadOnly);
    const ConfigImportResult result = import_config(buffer, records);

    if (result.read_error || result.bad_count < result.bad_lines.size() ||
        result.bad_reasons.size() != result.bad_lines.size() ||
        result.bad_lines.size() > summary_lines_listed ||
        !std::is_sorted(result.bad_lines.begin(), result.bad_lines.end()))
        std::abort();
    if (import_summary(result.differing, result.bad_lines, result.bad_count).isEmpty())
        std::abort();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ParamRecord& rec = records.entry(i).second;
        const ParamRecord& old = before.entry(i).second;
        if (rec.kind == KindReadOnly && rec != old)
            std::abort();
        // A changed edited value was taken from the file and must pass its final limits.
        if (rec.edited_value != old.edited_value &&
            check_raw_value(rec, rec.edited_value) != ValueVerdict::Accept)
            std::abort();
    }
    return 0;
}
