#pragma once

#include "dialogs/Prompts.h"
#include "model/QMR_data.h"
#include "tables/HTW_data.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class Select_device;
class about_win;
struct DriveFound;

// The tool's one main window: connection panel, parameter grid, actions on the whole parameter
// set, configuration file, online monitor and run buttons. Every exchange with the drive runs
// synchronously from its handlers through `inverter`.
class Start_window : public QWidget {
    Q_OBJECT
public:
    explicit Start_window(QWidget* parent = nullptr);
    ~Start_window() override;

    QMR_data inverter;
    HTW_data inv_htw; // the second series: built with the window, never offered
    Prompts prompts;
    about_win* form_win = nullptr;
    Select_device* form_div = nullptr;
    QString Select_dev;
    CodeList* arr_name_param = nullptr; // the model's own code list
    QTimer timer1;
    int failed_polls = 0;

    QMenuBar* menuStrip1 = nullptr;
    QMenu* тестToolStripMenuItem = nullptr;
    QAction* select_dev_ToolStripMenuItem = nullptr;
    QAction* выходToolStripMenuItem = nullptr;
    QAction* search_drive_item = nullptr; // "Поиск ПЧ"
    QAction* about_win_item = nullptr;
    QLabel* label_param = nullptr;
    QComboBox* cbParameters = nullptr;
    QLabel* labelSerial = nullptr;
    QComboBox* cbPort = nullptr;
    QLabel* labelBoud = nullptr;
    QComboBox* cbBoud = nullptr;
    QLabel* label_Adress = nullptr;
    QSpinBox* idModbus = nullptr;
    QComboBox* cbStopbit = nullptr;
    QComboBox* cbParity = nullptr;
    QPushButton* btnConnect = nullptr;
    QLabel* name_dev_work = nullptr;
    QPushButton* download_param = nullptr;
    QPushButton* bn_wtire_param = nullptr;
    QPushButton* rst_zavod = nullptr;
    QPushButton* but_read_csv = nullptr;
    QPushButton* but_write_config = nullptr;
    QLabel* label1 = nullptr;
    QLabel* label2 = nullptr;
    QTableWidget* dgRegister = nullptr;
    QGroupBox* gbOnline = nullptr;
    QTableWidget* dg_Online = nullptr;
    QGroupBox* gb_inv = nullptr;
    QPushButton* but_frw = nullptr;
    QPushButton* but_rew = nullptr;
    QPushButton* but_stop = nullptr;

    // Start-up and shell.
    void Start_window_Load();
    void btnConnect_Click();
    void VisibleMenu(bool connect);
    void select_dev_ToolStripMenuItem_Click();
    void выходToolStripMenuItem_Click();
    void about_win_Click();
    void search_drive_Click();
    // Fills the connection panel from a drive the search found and connects as the connect
    // button does.
    void connect_to_found(const DriveFound& found);

    // Parameter grid and editing.
    void display_param_new(const QString& group);
    void display_param_max(const QString& group);
    void change_param();
    void tab_chang_par_1(int row, int column, const QString& proposed);
    void dgRegister_CellValidated(int row, int column);

    // Actions on the whole parameter set.
    void download_param_Click();
    void bn_wtire_param_Click();
    void rst_zavod_Click();

    // Configuration file.
    void but_read_csv_Click();
    void but_write_config_Click();

    // Online monitor and run commands.
    void display_online_mon();
    void timer1_Tick();
    void update_online();
    void but_frw_Click();
    void but_rew_Click();
    void but_stop_Click();

    bool connected() const;
    // Ports offered at start-up: QMR_EXTRA_PORTS first, then the machine's serial ports.
    static QStringList available_ports();
    // Where start-up takes the port list from; tests give a list of their own.
    std::function<QStringList()> list_ports = available_ports;

    // Checks and stores the edit the user left in the grid, if one is waiting. Every action
    // runs it first, so an edit is never checked in the middle of another exchange.
    void commit_pending_edit();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void build_controls();
    void build_grid();
    void build_monitor();
    // Runs a modal box or dialog of this window with polling paused, so that a failing poll
    // can never stack a second box on it; polling resumes if it ran and still may.
    template <typename Modal> auto with_polling_paused(Modal&& modal);
    void message(const QString& text, const QString& detail = {});
    bool reread_after_change(int attempts);
    void enter_disconnected();
    // The parameter code of a grid row: its header "P0 - 10" without the three characters from
    // position 2; empty for a row without a header.
    QString row_code(int row) const;
    // The codes a group text selects, in display order, from the model's code list.
    QStringList shown_codes(const QString& group);
    void fill_row(int row, const QString& code, const ParamRecord& rec);
    void set_limit_cells(int row, const ParamRecord& rec);
    void send_command(quint16 command);
    void show_poll_failure();

    struct PendingEdit {
        QString row_header;
        int column = 0;
        QString text;
    };
    std::optional<PendingEdit> pending_edit_;
    bool loaded_ = false;
    bool closing_ = false;
};
