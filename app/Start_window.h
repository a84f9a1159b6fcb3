#pragma once

#include "dialogs/Prompts.h"
#include "model/HTW_data.h"
#include "model/LineWorker.h"
#include "model/QMR_data.h"
#include "model/SettingsStore.h"
#include "model/TrendStore.h"

#include <QTimer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class CompareWindow;
class ExchangeLogWindow;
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
class Select_device;
class TrendWindow;
class about_win;
class load_windows;
struct DriveFound;

// The tool's one main window: connection panel, parameter grid, actions on the whole parameter
// set, configuration file, online monitor and run buttons. Every exchange with the drive runs on
// the line's thread (`line`) through `inverter`; the handlers post it and go on with its outcome
// when it comes back. While a whole-set exchange runs, the window is disabled behind the progress
// window and nothing of it touches the model.
class Start_window : public QWidget {
    Q_OBJECT
public:
    explicit Start_window(QWidget* parent = nullptr);
    ~Start_window() override;

    QMR_data inverter;
    HTW_data inv_htw; // the second series: built with the window, never offered
    LineWorker line{inverter.modbusCluent_QMR}; // after `inverter`: stopped before it goes
    Prompts prompts;
    about_win* form_win = nullptr;
    Select_device* form_div = nullptr;
    TrendWindow* trend_win = nullptr;
    ExchangeLogWindow* log_win = nullptr;
    CompareWindow* compare_win = nullptr;
    QString Select_dev;
    CodeList* arr_name_param = nullptr; // the model's own code list
    QTimer timer1;
    int failed_polls = 0;

    QMenuBar* menuStrip1 = nullptr;
    QMenu* тестToolStripMenuItem = nullptr;
    QAction* select_dev_ToolStripMenuItem = nullptr;
    QAction* single_reads_item = nullptr; // "Чтение по одному параметру"
    QAction* выходToolStripMenuItem = nullptr;
    QAction* search_drive_item = nullptr; // "Поиск ПЧ"
    QAction* about_win_item = nullptr;
    QMenu* service_menu = nullptr;
    QAction* trend_item = nullptr;   // Ctrl+T, while connected
    QAction* log_item = nullptr;     // Ctrl+L
    QAction* compare_item = nullptr; // while connected
    QAction* search_item = nullptr;  // Ctrl+F
    QAction* offline_open_item = nullptr; // "Открыть файл конфигурации без ПЧ", disconnected
    QAction* save_edits_item = nullptr; // "Сохранить изменённые значения…", connected
    QAction* report_item = nullptr; // "Отчёт о настройке…", connected
    QLabel* label_param = nullptr;
    QComboBox* cbParameters = nullptr;
    QLabel* labelSerial = nullptr;
    QComboBox* cbPort = nullptr;
    QLabel* labelBoud = nullptr;
    QComboBox* cbBoud = nullptr;
    QLabel* label_Adress = nullptr;
    QSpinBox* idModbus = nullptr;
    QLabel* label_stop_bits = nullptr; // "Стоп-биты"
    QComboBox* cbStopbit = nullptr;
    QLabel* label_parity = nullptr; // "Чётность"
    QComboBox* cbParity = nullptr;
    QPushButton* btnConnect = nullptr;
    QLabel* name_dev_work = nullptr;
    QLabel* label_line = nullptr; // the line in use while connected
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
    // The import: `choose_file` names the file, empty for none.
    void import_config_file(const std::function<QString()>& choose_file);

    // Watching and comparing.
    void trend_item_Click();
    void log_item_Click();
    void compare_item_Click();
    void search_item_Click();
    void filter_changed();

    // Online monitor and run commands.
    void display_online_mon();
    void timer1_Tick();
    void update_online();
    void but_frw_Click();
    void but_rew_Click();
    void but_stop_Click();

    // A configuration file prepared without a drive: open, edit in the grid, save.
    void offline_open_Click();
    void save_edits_Click();
    // The commissioning report of the connected drive, as a PDF.
    void report_item_Click();

    // What the window remembers between runs: the line, its place and size, the group shown
    // and the side windows. Restored once the panel is filled, saved on closing.
    SettingsStore settings;
    void restore_settings();
    void save_settings();

    bool connected() const;
    // The grid shows a configuration file, with no drive behind it.
    bool offline() const { return offline_; }
    // An exchange posted by the window has not come back yet.
    bool line_busy() const { return exchanges_out_ > 0; }
    // The progress window of the whole-set exchange under way, if any.
    load_windows* progress_window() const { return progress_window_.get(); }
    // Ports offered at start-up: QMR_EXTRA_PORTS first, then the machine's serial ports.
    static QStringList available_ports();
    // Where start-up takes the port list from; tests give a list of their own.
    std::function<QStringList()> list_ports = available_ports;

    // Checks and stores the edit the user left in the grid, if one is waiting. Every action
    // runs it first, so an edit is never checked in the middle of another exchange.
    void commit_pending_edit();

signals:
    // Every poll: the status and six live values, or !ok for a failed poll.
    void live_sample(qint64 time_ms, bool ok, const LiveValues& values);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void build_controls();
    void build_grid();
    void build_monitor();
    void build_watch_controls();
    // Runs a modal box or dialog of this window with polling paused, so that a failing poll
    // can never stack a second box on it; polling resumes if it ran and still may.
    template <typename Modal> auto with_polling_paused(Modal&& modal);
    void message(const QString& text, const QString& detail = {});
    // Posts `work` to the line; `done` gets its outcome back on this thread.
    void post_exchange(std::function<void(const CancelFlag&)> work,
                       std::function<void(std::exception_ptr)> done);
    // The same for a whole-set exchange: the window is disabled behind a progress window (the
    // reading form, or the writing form for `writing`) until close_progress().
    // Connects with the panel's settings and reads the whole set, as connect and read do.
    std::function<void()> panel_read_job();
    void post_whole_set(bool writing, std::function<void()> work,
                        std::function<void(std::exception_ptr)> done);
    void close_progress();
    void reread_after_change(int attempt, int attempts);
    void finish_read(); // the grid shows the new values, polling resumes
    void say_cancelled();
    void enter_disconnected();
    // Closes the port on the line's thread, after anything posted before.
    void close_line();
    // Reads the port list again, keeping the selection where that port still exists; only
    // while disconnected. Connect shows once a port exists.
    void refresh_ports();
    // Puts the line the client uses into the connection panel and the line label, after an
    // exchange that may have moved the drive to other settings.
    void show_line_in_use();
    // The parameter code of a grid row: its header "P0 - 10" without the three characters from
    // position 2; empty for a row without a header.
    QString row_code(int row) const;
    // The codes a group text selects, in display order, from the model's code list.
    QStringList shown_codes(const QString& group);
    void fill_row(int row, const QString& code, const ParamRecord& rec);
    void set_limit_cells(int row, const ParamRecord& rec);
    void send_command(quint16 command);
    void show_online(const std::array<float, 7>& live);
    void poll_failed(const QString& detail);
    void show_poll_failure();

    struct PendingEdit {
        QString row_header;
        int column = 0;
        QString text;
    };
    std::optional<PendingEdit> pending_edit_;
    std::unique_ptr<load_windows> progress_window_;
    int exchanges_out_ = 0;
    // "Ошибка записи" reports of the write in flight, shown once it is back.
    std::vector<std::pair<QString, QString>> write_reports_;
    bool loaded_ = false;
    bool closing_ = false;
    bool offline_ = false;
    // The edit column as the file left it, while connecting after working without a drive.
    std::optional<OrderedMap<ParamRecord>> offline_edits_;
    std::optional<LiveValues> last_live_; // the last poll, for the report
    void show_offline(bool offline);
    void save_edit_column(const QString& name, const OrderedMap<ParamRecord>& records);
};
