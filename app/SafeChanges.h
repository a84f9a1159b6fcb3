#pragma once

#include "dialogs/Prompts.h"
#include "modbus/LineSettings.h"
#include "model/line/DriveSession.h"
#include "tables/ParamRecord.h"

#include <QString>
#include <QStringList>

// The window's questions that keep the engineer's work and the drive's settings safe around
// its changes (the core's flows take the backup and guard the address): the way back to the
// last backup, and the question before edits that were never written are left behind. Talks to the engineer through Prompts;
// the window decides when.
class SafeChanges {
public:
    // `codes` is the device model's code list itself, which follows a change of series.
    SafeChanges(Prompts& prompts, const CodeList& codes) : prompts_(prompts), codes_(codes) {}

    // The backup could not be saved (`why`): asks whether to go on without it.
    bool ask_without_backup(const QString& why) const;
    // The backup a change of this window took; "Откатить последнюю запись" offers it first.
    // Empty: none was taken.
    void remember_backup(const QString& path);
    // The backup "Откатить последнюю запись" loads: this window's last one, or the drive's
    // newest taken before a write (never one taken before a roll back; kept under `tag` for a
    // drive of a plant); empty when there is none.
    QString backup_to_restore(const LineSettings& line, const ParamRecords& drive,
                              const QString& tag = {}) const;
    // The backups' folder, made if missing, shown in the file manager, or its path in a box
    // when no file manager shows it.
    void open_backups_folder() const;

    // An edit column that differs from the drive.
    static bool edits_pending(const ParamRecords& records);
    enum class Unsaved { Write, Discard, Cancel };
    // "Изменённые значения не записаны в ПЧ." with "Записать", "Не записывать", "Отмена".
    Unsaved ask_unsaved() const;
    // The line is gone with edits not written: offers to keep them in a configuration file.
    void offer_to_save_edits(const ParamRecords& records) const;

    // The status line after a write has been read back: what was written and whether each
    // value came back as written.
    static QString write_status(const ParamRecords& records, const QStringList& written);
    // Every written value came back as written.
    static bool read_back_whole(const ParamRecords& records, const QStringList& written);

private:
    Prompts& prompts_;
    const CodeList& codes_;
    QString last_backup_;
};
