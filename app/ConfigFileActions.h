#pragma once

#include "model/changes/OfflineFileReader.h"
#include "model/changes/QMR_data.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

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
    // have no edit and their lines carry what the drive reported. False when it was not saved
    // (said already). Saved without a drive, the edits count as saved from then on.
    bool save_edit_column(const QString& name, bool with_drive);
    // Loads the file into the edit column and says what it did; false when the file could not
    // be read and nothing changed.
    bool import(const QString& name);
    // Reads the file for work without a drive off the window's thread, with the import's checks
    // (see read_offline_file); `done` gets what was read, on the window's thread, unless another
    // file was asked for meanwhile.
    void read_without_drive(const QString& name, std::function<void(OfflineFile)> done);
    // A file is being read for work without a drive.
    bool reading() const { return reader_.reading(); }
    // Puts a file read without a drive in use: the records replaced by the series' set with the
    // file in the edit column. Gives the import's summary and the bad lines with their reasons;
    // nothing when the file was refused (said already) and the records are as they were.
    struct Opened {
        QString summary;
        QString detail;
    };
    std::optional<Opened> use_without_drive(OfflineFile file);

    // Without a drive: the edit column differs from the file as opened or last saved.
    bool edits_unsaved() const;
    // The file opened or last saved without a drive; empty when there is none.
    const QString& file_name() const { return file_name_; }
    // The file is put away: a drive or nothing takes its place.
    void forget_file();

private:
    QMR_data& inverter_;
    Say say_;
    OfflineFileReader reader_;
    QString file_name_;
    std::vector<int> saved_edits_; // the edit column as opened or saved, in record order
};
