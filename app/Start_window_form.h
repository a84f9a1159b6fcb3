#pragma once

#include <QStringList>

struct DriveFound;
struct LineSettings;

class ParamGrid;
class QAbstractItemModel;
class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QWidget;

// The main window's controls, laid out on the design's grid: menus, connection panel, action
// buttons, colour legend, filter row, parameter grid, online monitor and run buttons. Building
// them connects nothing; the window wires them to its handlers.
struct Start_window_form {
    QMenuBar* menuStrip1 = nullptr;
    QMenu* тестToolStripMenuItem = nullptr;
    QAction* select_dev_ToolStripMenuItem = nullptr;
    QAction* single_reads_item = nullptr; // "Чтение по одному параметру"
    QAction* no_write_list_item = nullptr; // "Не показывать перед записью", remembered
    QAction* выходToolStripMenuItem = nullptr;
    QAction* search_drive_item = nullptr; // "Поиск ПЧ"
    QAction* rollback_item = nullptr; // "Откатить последнюю запись", while connected
    QAction* backup_list_item = nullptr; // "Резервные копии…", while connected
    QAction* backups_item = nullptr; // "Открыть папку резервных копий"
    QAction* full_search_item = nullptr;  // "Полный поиск"
    QAction* about_win_item = nullptr;
    QMenu* service_menu = nullptr;
    QAction* trend_item = nullptr;   // Ctrl+T, while connected
    QAction* log_item = nullptr;     // Ctrl+L
    QAction* compare_item = nullptr; // while connected
    QAction* search_item = nullptr;  // Ctrl+F
    QAction* offline_open_item = nullptr; // "Открыть файл конфигурации без ПЧ", disconnected
    QAction* save_edits_item = nullptr; // "Сохранить изменённые значения…", connected
    QAction* report_item = nullptr; // "Отчёт о настройке…", connected
    QAction* plant_item = nullptr;  // "Установка…"
    QLabel* label_param = nullptr;
    QComboBox* cbParameters = nullptr;
    QLabel* labelSerial = nullptr;
    QComboBox* cbPort = nullptr; // a PortList
    QLabel* labelBoud = nullptr;
    QComboBox* cbBoud = nullptr;
    QLabel* label_Adress = nullptr;
    QSpinBox* idModbus = nullptr;
    QLabel* label_stop_bits = nullptr; // "Стоп-биты"
    QComboBox* cbStopbit = nullptr;
    QLabel* label_parity = nullptr; // "Чётность"
    QComboBox* cbParity = nullptr;
    QPushButton* btnConnect = nullptr;
    QPushButton* btnExtras = nullptr; // "Дополнительно…": time-out and frame gap
    QLabel* name_dev_work = nullptr;
    QLabel* label_line = nullptr;   // the line in use while connected
    QLabel* label_status = nullptr; // what the last write did, under the line
    QPushButton* download_param = nullptr;
    QPushButton* bn_wtire_param = nullptr;
    QPushButton* rst_zavod = nullptr;
    QPushButton* but_read_csv = nullptr;
    QPushButton* but_write_config = nullptr;
    QLabel* label1 = nullptr;
    QLabel* label2 = nullptr;
    QWidget* filter_row = nullptr; // above the grid: narrows the rows shown
    QLineEdit* search_box = nullptr;
    QCheckBox* changed_only_box = nullptr;
    ParamGrid* dgRegister = nullptr;
    QGroupBox* gbOnline = nullptr;
    QTableWidget* dg_Online = nullptr;
    QGroupBox* gb_inv = nullptr;
    QPushButton* but_frw = nullptr;
    QPushButton* but_rew = nullptr;
    QPushButton* but_stop = nullptr;

    // Builds every control as a child of `window` in layouts, and gives the window its design
    // size (see MainWindowLayout.h).
    void build_form(QWidget* window);
    // Shows `model` in the grid with the design's column widths, which the user may change.
    void show_grid_model(QAbstractItemModel* model);
    // The connection panel's lists at start-up: `ports`, the speeds (57600 chosen), the groups
    // (`all_groups` first), stop bits and parity.
    void fill_panel_lists(const QStringList& ports, const QString& all_groups,
                          const QStringList& groups);
    // The group list: `all_groups` first, then the series' groups.
    void set_group_list(const QString& all_groups, const QStringList& groups);
    // Adds to the speed list each of `speeds` it lacks, in ascending order; the choice stays.
    void set_speed_list(const QList<int>& speeds);
    // The line in use in the connection panel and the line label.
    void show_line(const LineSettings& line);
    // A drive the search found, in the connection panel.
    void show_found(const DriveFound& found);
    // Speed, parity and stop bits mean nothing for a network gateway's port: greyed.
    void show_port_kind(bool network);
    // Connected: the grid, the actions and the monitor; otherwise the connection panel.
    void show_connected(bool connected);
    // The window's title naming what is in use ("QMR · ttyUSB0 · адрес 3"), or none.
    void show_title(QWidget* window, const QString& in_use);
    // The legend of the grid's colours: without a drive its column holds the factory values,
    // so blue marks a change from the factory and pink never shows.
    void show_legend(bool without_drive);
    // The monitor's row titles, before its first values.
    void display_online_mon();
    // The status and six live values of a poll, and which run buttons make sense now.
    void show_live_values(const QString& status, const QStringList& values, bool forward,
                          bool reverse, bool stop);
    // "Нет связи" without any old reading beside it; no run button.
    void show_poll_failure();

private:
    void build_controls(QWidget* window);
    void build_grid(QWidget* window);
    void build_monitor(QWidget* window);
    void build_watch_controls(QWidget* window);
};
