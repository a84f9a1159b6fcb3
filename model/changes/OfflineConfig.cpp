/*
 * Supports working on a configuration file without a drive. open_offline sets the series' set to
 * factory values and applies the dependent limits. It then loads the file into the edit column and
 * reads the file again to keep read-only values the import skips. keep_file_edits carries the
 * file's edits over a set read from a drive. edits_as_drive_values and write_edit_column present
 * the edit column as drive values or as a file.
 */
#include "OfflineConfig.h"

#include "model/series/DependentLimits.h"
#include "model/line/ParamSet.h"

namespace {

// The values of read-only parameters as the file gives them; the import skips those lines.
// Lines end at CR or LF, as the import reads them; a line longer than any configuration line
// is not one.
void keep_read_only_values(QIODevice& in, OrderedMap<ParamRecord>& records) {
    // A sequential device such as a pipe cannot be read a second time, so read-only values stay at
    // their table value.
    if (in.isSequential() || !in.seek(0))
        return;
    // Bytes past 64 are dropped and the line is marked too long, so an oversized line is never
    // parsed and each line's buffer stays bounded.
    constexpr qsizetype longest_line = 64;
    QByteArray line;
    bool too_long = false;
    const auto take = [&] {
        if (line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        if (!too_long)
            if (const auto parsed = parse_config_line(line);
                parsed && records.contains(parsed->code)) {
                ParamRecord& rec = records.at(parsed->code);
                // Only read-only records are touched; load_config has already placed the writable
                // values.
                if (rec.kind == KindReadOnly)
                    rec.edited_value = parsed->value;
            }
        line.clear();
        too_long = false;
    };
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(64 * 1024);
        if (chunk.isEmpty())
            break;
        for (const char c : chunk) {
            // CR LF calls take() twice, the second time with an empty line.
            if (c == '\r' || c == '\n')
                take();
            else if (line.size() < longest_line)
                line += c;
            else
                too_long = true;
        }
    }
    // Takes the last line when the file does not end with CR or LF.
    take();
}

} // namespace

ConfigImportResult open_offline(QIODevice& in, OrderedMap<ParamRecord>& records,
                                const DriveSeries& series) {
    records = series.records();
    for (auto& [code, rec] : records) {
        // Both columns start at factory, so the edit column differs only where the file changes a
        // value.
        rec.device_value = rec.factory_value;
        rec.edited_value = rec.factory_value;
    }
    // Limits are set before the load so the file's values are judged against the limits the
    // factory values give.
    apply_dependent_limits(records, MissingCode::Fail);
    const ConfigImportResult result = load_config(in, records);
    // After a read error the file is not read again.
    if (!result.read_error)
        keep_read_only_values(in, records);
    return result;
}

bool write_edit_column(QIODevice& out, const CodeList& codes,
                       const OrderedMap<ParamRecord>& records, QString* error) {
    return write_config(out, codes, records, error, &ParamRecord::edited_value);
}

void keep_file_edits(OrderedMap<ParamRecord>& from_drive, const OrderedMap<ParamRecord>& file) {
    // Read-only parameters keep the drive's value; file.at(code) expects every code of the drive's
    // set in the file's set.
    for (auto& [code, rec] : from_drive)
        if (rec.kind != KindReadOnly)
            rec.edited_value = file.at(code).edited_value;
    // The edit values changed, so the dependent limits are worked out again.
    apply_dependent_limits(from_drive, MissingCode::Fail);
}

OrderedMap<ParamRecord> edits_as_drive_values(OrderedMap<ParamRecord> records) {
    for (auto& [code, rec] : records)
        rec.device_value = rec.edited_value;
    return records;
}
