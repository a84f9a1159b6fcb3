#pragma once

#include "model/files/BackupStore.h"
#include "model/base/OrderedMap.h"
#include "tables/ParamRecord.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DriveSeries;
struct WriteList;

// Every message box and file dialog of the tool goes through one of these, so that tests can
// record texts and give answers instead of running modal loops. The defaults show the real
// modal windows.
struct Prompts {
    // A message box with a fixed text and, where a drive exchange or a file failed, the cause.
    std::function<void(const QString& text, const QString& detail)> message;
    // A Да/Нет question; true for Да.
    std::function<bool(const QString& question)> confirm;
    // A question with buttons of its own: the index of the one pressed. The last button is
    // the one that changes nothing ("Отмена"); Escape and closing the box press it.
    std::function<int(const QString& text, const QString& detail, const QStringList& buttons)>
        choose;
    // Save and open dialogs; an empty name means the user cancelled.
    std::function<QString(const QString& filter, const QString& proposed_name)> save_file_name;
    std::function<QString(const QString& filter)> open_file_name;
    // Shows a folder in the desktop's file manager; calls `not_opened` (later, from the event
    // loop) when no file manager took it.
    std::function<void(const QString& folder, const std::function<void()>& not_opened)> open_folder;
    // A box with a folder's path and a button that copies it.
    std::function<void(const QString& text, const QString& path)> show_path;
    // The step before a write: what will be sent (WriteListDialog) with a question and buttons
    // of its own, as `choose` takes them; the index of the one pressed.
    std::function<int(const QString& text, const QString& detail, const WriteList& list,
                      const QStringList& buttons)>
        write_list;
    // "Резервные копии…" of the drive at `port` and `address` in `store` (BackupsDialog), its
    // records pointing into `series`: the backup chosen to roll back to; empty for none.
    std::function<QString(const BackupStore& store, const QString& port, int address,
                          const OrderedMap<ParamRecord>& drive,
                          const std::shared_ptr<const DriveSeries>& series)>
        choose_backup;

    Prompts();
};

void show_message_box(const QString& text, const QString& detail);
void show_path_box(const QString& text, const QString& path);
