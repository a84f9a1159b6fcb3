#pragma once

#include "model/QMR_data.h"

#include <QString>

#include <functional>
#include <optional>

// The main window's work with configuration files: the export of the drive's values or of the
// edit column, the import into the edit column and a file opened without a drive. What goes
// wrong, and what an import did, is said through `say`; the window refreshes its grid.
class ConfigFileActions {
public:
    using Say = std::function<void(const QString& text, const QString& detail)>;

    ConfigFileActions(QMR_data& inverter, Say say) : inverter_(inverter), say_(std::move(say)) {}

    // The drive's values as last read.
    void save_drive_values(const QString& name) const;
    // The edit column: what the engineer has prepared. While connected, read-only parameters
    // have no edit and their lines carry what the drive reported.
    void save_edit_column(const QString& name, bool with_drive) const;
    // Loads the file into the edit column and says what it did; false when the file could not
    // be read and nothing changed.
    bool import(const QString& name);
    // Replaces the records by the table's set with the file in the edit column and gives the
    // import's summary; nothing when the file could not be read and the records are as they were.
    std::optional<QString> open_without_drive(const QString& name);

private:
    QMR_data& inverter_;
    Say say_;
};
