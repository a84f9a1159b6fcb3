/*
 * Loads a backup file into the edit column of a copy of the records, then hands that copy to
 * WriteChanges, which writes it like any other change. load opens the file, resets the limits to
 * the table's and derives the dependent ones before importing. It reports a read error or a file
 * with no configuration line as text. start turns any such error into a FileRefused result that
 * carries the records as given and the session's line.
 */
#include "Rollback.h"

#include "model/files/ConfigFile.h"
#include "model/base/InputFile.h"
#include "model/line/ParamSet.h"
#include "model/changes/WriteChanges.h"

#include <QFile>

QString Rollback::load(const QString& backup, ParamRecords& records, QString* imported) {
    QFile file;
    if (const QString error = open_config_file(file, backup); !error.isEmpty())
        return error;
    // The limits follow the values again, as after any import.
    restore_table_limits(records, MissingCode::Fail);
    // This runs before load_config, so the file's values are judged against limits that follow the
    // current values, not limits left over from an earlier import.
    apply_dependent_limits(records, MissingCode::Fail);
    const ConfigImportResult loaded = load_config(file, records);
    if (loaded.read_error)
        return loaded.error;
    // A file that could be read but held no configuration line is refused rather than written as a
    // change of nothing.
    if (loaded.config_lines == 0)
        return no_config_lines_text();
    if (imported)
        *imported = import_summary(loaded.differing, loaded.bad_lines, loaded.bad_count);
    return {};
}

void Rollback::start(DriveSession& session, const QString& backup, ParamRecords records,
                     ChangeQuestions& questions, QObject* receiver, ChangeFlow::Options options,
                     ChangeFlow::Done done) {
    ChangeResult refused;
    // Copied before load changes the by-value records, so a refusal returns the set as the caller
    // gave it.
    refused.records = records;
    refused.line = session.line();
    refused.line_open = session.connected();
    refused.end = ChangeEnd::FileRefused;
    QString imported;
    if (const QString error = load(backup, records, &imported); !error.isEmpty()) {
        refused.error = error;
        return done(std::move(refused));
    }
    // The set before the roll back is kept, marked, so that going back to "the last write"
    // never undoes the roll back itself.
    options.backup_kind = BackupStore::Kind::BeforeRollback;
    WriteChanges::start(session, std::move(records), questions, receiver, std::move(options),
                        [imported, done = std::move(done)](ChangeResult result) {
                            result.imported = imported;
                            done(std::move(result));
                        });
}
