/*
 * Saves, imports and opens configuration files for the parameter model inverter_, reporting each
 * failure through say_ with the file's name. file_name_ holds the file the edit column belongs to,
 * and saved_edits_ holds a snapshot of that column. Both are set by a save of the edit column
 * alone and by opening a file without a drive. edits_unsaved compares against them, and
 * forget_file clears them.
 */
#include "ConfigFileActions.h"

#include "model/base/AtomicSave.h"
#include "model/files/ConfigFile.h"
#include "model/base/InputFile.h"
#include "model/changes/OfflineConfig.h"
#include "model/line/ParamSet.h"
#include "model/series/SeriesCatalog.h"
#include "model/files/SeriesOfFile.h"

#include <QDir>
#include <QFile>

namespace {

const QString write_failed = QStringLiteral("Ошибка записи файла");
const QString read_failed = QStringLiteral("Ошибка чтения файла");

// The box's detail names the file: the engineer may have several open and saved lately.
QString about(const QString& name, const QString& error) {
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(name), error);
}

// One edited value per record, in the map's order; two columns compare equal only when they are
// taken in the same order.
std::vector<int> edit_column(const OrderedMap<ParamRecord>& records) {
    std::vector<int> values;
    values.reserve(records.size());
    for (const auto& [code, rec] : records)
        values.push_back(rec.edited_value);
    return values;
}

} // namespace

void ConfigFileActions::save_drive_values(const QString& name) const {
    const QString error = save_atomically(name, [&](QIODevice& out, QString* reason) {
        return write_config(out, inverter_.return_name_param(), inverter_.param_QMR, reason);
    });
    if (!error.isEmpty())
        say_(write_failed, about(name, error));
}

// With with_drive, the read-only records of a copy take their drive value; the model itself is not
// changed.
bool ConfigFileActions::save_edit_column(const QString& name, bool with_drive) {
    OrderedMap<ParamRecord> records = inverter_.param_QMR;
    if (with_drive)
        for (auto& [code, rec] : records)
            if (rec.kind == KindReadOnly)
                rec.edited_value = rec.device_value;
    const QString error = save_atomically(name, [&](QIODevice& out, QString* reason) {
        return write_edit_column(out, inverter_.return_name_param(), records, reason);
    });
    if (!error.isEmpty()) {
        say_(write_failed, about(name, error));
        return false;
    }
    // Only a save of the pure edit column becomes the file of record; a save mixed with drive
    // values does not mark the edits as saved.
    if (!with_drive) {
        file_name_ = name;
        saved_edits_ = edit_column(inverter_.param_QMR);
    }
    return true;
}

bool ConfigFileActions::import(const QString& name) {
    QFile file;
    if (const QString error = open_config_file(file, name); !error.isEmpty()) {
        say_(read_failed, about(name, error));
        return false;
    }
    // A file that names another series is refused before anything is loaded.
    if (const QString other = other_series_of_file(
            file, *inverter_.series, SeriesCatalog::loaded(SeriesCatalog::scan()));
        !other.isEmpty()) {
        say_(read_failed, about(name, other_series_text(other, inverter_.series->name)));
        return false;
    }
    const ConfigImportResult result = load_config(file, inverter_.param_QMR);
    if (result.read_error) {
        say_(read_failed, about(name, result.error));
        return false;
    }
    // Even a successful import reports its summary and any bad lines.
    say_(import_summary(result.differing, result.bad_lines, result.bad_count),
         bad_line_details(result));
    return true;
}

// The read is asynchronous; `done` receives the result, which is then passed to use_without_drive.
void ConfigFileActions::read_without_drive(const QString& name,
                                           std::function<void(OfflineFile)> done) {
    reader_.read(name, inverter_.series, std::move(done));
}

std::optional<ConfigFileActions::Opened> ConfigFileActions::use_without_drive(OfflineFile file) {
    if (!file.error.isEmpty()) {
        say_(read_failed, about(file.path, file.error));
        return std::nullopt;
    }
    // The series was changed while the file was read: it was read for another one.
    if (file.series != inverter_.series)
        return std::nullopt;
    // The file's records replace the model's whole parameter map, and the snapshot taken right
    // after means nothing counts as unsaved.
    inverter_.param_QMR = std::move(file.records);
    file_name_ = file.path;
    saved_edits_ = edit_column(inverter_.param_QMR);
    return Opened{import_summary(file.import.differing, file.import.bad_lines,
                                 file.import.bad_count),
                  bad_line_details(file.import)};
}

// With no file of record, nothing counts as unsaved.
bool ConfigFileActions::edits_unsaved() const {
    return !file_name_.isEmpty() && edit_column(inverter_.param_QMR) != saved_edits_;
}

void ConfigFileActions::forget_file() {
    file_name_.clear();
    saved_edits_.clear();
}
