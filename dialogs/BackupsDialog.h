#pragma once

#include "model/changes/BackupChoices.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class DriveSeries;

class QLabel;
class QPushButton;
class QTableWidget;

// "Резервные копии…": the drive's backups by date, newest first, each with how many values a
// roll back to it would write now; the engineer picks one to see what will be written. The
// backups are read off the window's thread; the list shows once they are in. The backup taken
// before the last write is picked to begin with, never one taken before a roll back.
class BackupsDialog : public QDialog {
    Q_OBJECT
public:
    // `series`: what the records point into, kept while the backups are read.
    BackupsDialog(const BackupStore& store, const QString& port, int address,
                  const ParamRecords& drive, std::shared_ptr<const DriveSeries> series,
                  QWidget* parent = nullptr);

    // The backup chosen with "Откатить…"; empty otherwise.
    QString chosen() const { return chosen_; }
    // The list is in.
    bool listed() const { return listed_; }
    const std::vector<BackupChoice>& choices() const { return choices_; }

    QLabel* status_label = nullptr;
    QTableWidget* table = nullptr; // Дата и время, Отличается значений, Примечание
    QPushButton* restore_button = nullptr; // "Откатить…"
    QPushButton* cancel_button = nullptr;

signals:
    void list_ready();

private:
    // The backups and what was left out of them (see BackupChoices::of_drive).
    using Listing = std::pair<std::vector<BackupChoice>, QStringList>;
    void show_list(Listing listing);
    void selection_changed();

    QFutureWatcher<Listing> watcher_;
    std::vector<BackupChoice> choices_;
    QString chosen_;
    bool listed_ = false;
};
