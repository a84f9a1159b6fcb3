#pragma once

#include "dialogs/Prompts.h"
#include "model/line/DriveSearch.h"
#include "model/plant/PlantBackup.h"
#include "model/plant/PlantInventory.h"

#include <QDialog>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

// "Установка": a plant's drives from its inventory file (tag, line, address, series, last
// backup, result), "Резервное копирование всех" into a new snapshot beside the inventory with a
// bar per line and "Отмена", and the summary when it ends. A double-click on a drive hands it to
// the main window to connect at its line and address. The backup runs the lines on threads of
// their own; this window only shows it.
class PlantWindow : public QDialog {
    Q_OBJECT
public:
    // Boxes and the file dialog go through `prompts`.
    explicit PlantWindow(Prompts& prompts, QWidget* parent = nullptr);
    ~PlantWindow() override;

    // Reads the inventory and the last backup of each of its drives off the window's thread;
    // inventory_loaded() tells how it went. On failure its errors are shown and what was shown
    // before stays.
    void open_inventory(const QString& path);
    const QString& inventory_path() const { return path_; }
    bool loading() const { return loading_ > 0; }

    void start_backup();
    void cancel_backup();
    bool running() const { return backup_ != nullptr; }

    // The tag of the drive of the open inventory at `line`'s port and address; empty when the
    // inventory lists none there (or none is open).
    QString tag_at(const LineSettings& line) const;

    QTableWidget* table = nullptr;
    QLabel* file_label = nullptr;
    QLabel* summary = nullptr;
    QPushButton* open_button = nullptr;
    QPushButton* backup_button = nullptr;
    QPushButton* cancel_button = nullptr;
    // One bar a line of the plant, while a backup runs and after it.
    std::vector<QProgressBar*> line_bars;

    enum Column { Tag, Line, Address, Series, LastBackup, Result, ColumnCount };

signals:
    // The engineer wants to work on this drive in the main window.
    void drive_chosen(const DriveFound& drive);
    // open_inventory() has ended: `ok` when the inventory is now the one shown.
    void inventory_loaded(bool ok);

public slots:
    // Closing the window (its close button, Esc) stops a backup under way: it is not left
    // running unseen.
    void reject() override;

private:
    struct Loaded;
    void loaded(const QString& path, const Loaded& load);
    void choose_file();
    void show_inventory();
    void show_result(const PlantBackupResult& result);
    void update_buttons();
    void choose_row(int row);

    Prompts& prompts_;
    QString path_;
    std::optional<PlantInventory> inventory_;
    std::map<QString, QString> latest_; // the newest snapshot folder holding each tag
    int loading_ = 0;                   // reads under way; only the last one opened counts
    QVBoxLayout* bars_layout_ = nullptr;
    std::unique_ptr<PlantBackup> backup_;
};
