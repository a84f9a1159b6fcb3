/*
 * Helpers for changing a drive's parameters safely. They ask before going on without a backup,
 * pick the backup file to restore, open the backups folder, and detect pending edits and offer to
 * write or save them. After a write and read-back they summarize which written codes came back
 * different. Each written code is judged by comparing its device value with its edited value.
 */
#include "SafeChanges.h"

#include "model/base/AtomicSave.h"
#include "model/changes/BackupChoices.h"
#include "model/files/BackupStore.h"
#include "model/files/ConfigFile.h"
#include "model/line/ParamSet.h"
#include "model/series/DriveSeries.h"

#include <QDir>

namespace {

QStringList differing_written(const ParamRecords& records, const QStringList& written) {
    QStringList differing;
    for (const QString& code : written) {
        // Each code in `written` is looked up with at(), so each must be present in `records`.
        const ParamRecord& rec = records.at(code);
        // After a read-back, device_value holds what the drive returned. A difference means the
        // write did not take as edited.
        if (rec.device_value != rec.edited_value)
            differing << code;
    }
    return differing;
}

} // namespace

bool SafeChanges::ask_without_backup(const QString& why) const {
    return prompts_.confirm(QStringLiteral("Резервная копия параметров ПЧ не сохранена (%1). "
                                           "Продолжить без неё?")
                                .arg(why));
}

void SafeChanges::remember_backup(const QString& path) {
    // An empty path is ignored, so an earlier remembered backup is not lost.
    if (!path.isEmpty())
        last_backup_ = path;
}

QString SafeChanges::backup_to_restore(const LineSettings& line, const ParamRecords& drive,
                                       const QString& tag) const {
    // A backup remembered in this session wins. Otherwise BackupChoices::last_write chooses one
    // from the store for this tag, by the line's port, unit and the drive's records.
    return last_backup_.isEmpty()
               ? BackupChoices::last_write(BackupStore({}, tag), line.port, line.unit, drive)
               : last_backup_;
}

void SafeChanges::open_backups_folder() const {
    const QString dir = BackupStore().dir();
    // The folder is created first so the file manager has something to open, even before any
    // backup exists.
    QDir().mkpath(dir);
    // Where no file manager is set up, the path at least, to copy.
    prompts_.open_folder(dir, [show_path = prompts_.show_path, dir] {
        show_path(QStringLiteral("Файловый менеджер не открыл папку резервных копий. Она здесь:"),
                  dir);
    });
}

bool SafeChanges::edits_pending(const ParamRecords& records) {
    // True when any edited value differs from its device value.
    return !differing_values(records, &ParamRecord::edited_value, &ParamRecord::device_value)
                .isEmpty();
}

SafeChanges::Unsaved SafeChanges::ask_unsaved() const {
    switch (prompts_.choose(
        QStringLiteral("Изменённые значения не записаны в ПЧ."), {},
        {QStringLiteral("Записать"), QStringLiteral("Не записывать"), QStringLiteral("Отмена")})) {
    // Button order fixes the result: 0 is Write, 1 is Discard, and any other answer (Отмена, or
    // closing the box) is Cancel.
    case 0:
        return Unsaved::Write;
    case 1:
        return Unsaved::Discard;
    default:
        return Unsaved::Cancel;
    }
}

void SafeChanges::offer_to_save_edits(const ParamRecords& records) const {
    if (!edits_pending(records))
        return;
    const int choice = prompts_.choose(
        QStringLiteral("Изменённые значения не записаны в ПЧ."),
        QStringLiteral("Связь с ПЧ потеряна. Изменённые значения можно сохранить в файл "
                       "конфигурации и загрузить после подключения."),
        {QStringLiteral("Сохранить в файл"), QStringLiteral("Не сохранять")});
    // Only "Сохранить в файл" (choice 0) goes on; any other answer drops the edits.
    if (choice != 0)
        return;
    const QString name =
        prompts_.save_file_name(QStringLiteral("csv file|*.csv"),
                                proposed_config_name(series_of(records)));
    if (name.isEmpty())
        return;
    // The file holds the edit column: each writable value as it would have been written.
    ParamRecords edits = records;
    for (auto& [code, rec] : edits)
        if (rec.kind != KindReadOnly)
            rec.device_value = rec.edited_value;
    // save_atomically returns the error text, which is empty on success.
    const QString error = save_atomically(name, [&](QIODevice& out, QString* reason) {
        return write_config(out, codes_, edits, reason);
    });
    if (!error.isEmpty())
        prompts_.message(QStringLiteral("Ошибка записи файла"), error);
}

QString SafeChanges::write_status(const ParamRecords& records, const QStringList& written) {
    // For example, three codes written with code B read back different gives "Записано параметров:
    // 3, не совпадают после записи: B".
    const QStringList differing = differing_written(records, written);
    if (!differing.isEmpty())
        return QStringLiteral("Записано параметров: %1, не совпадают после записи: %2")
            .arg(written.size())
            .arg(differing.join(QStringLiteral(", ")));
    return QStringLiteral("Записано параметров: %1, все прочитаны обратно верно")
        .arg(written.size());
}

bool SafeChanges::read_back_whole(const ParamRecords& records, const QStringList& written) {
    // True when every written code read back as edited; an empty `written` also gives true.
    return differing_written(records, written).isEmpty();
}
