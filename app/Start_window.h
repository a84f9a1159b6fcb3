#pragma once

#include "app/ConfigFileActions.h"
#include "app/DriveSearchWindow.h"
#include "app/ParamSetActions.h"
#include "app/ParamTableModel.h"
#include "app/PortList.h"
#include "app/Start_window_form.h"
#include "app/WholeSetProgress.h"
#include "app/WindowMemory.h"
#include "dialogs/Prompts.h"
#include "model/line/DriveSession.h"
#include "model/changes/HTW_data.h"
#include "model/line/LineExtras.h"
#include "model/changes/QMR_data.h"
#include "model/series/SeriesCatalog.h"
#include "model/base/SettingsStore.h"
#include "model/files/TrendStore.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CompareWindow;
class PlantWindow;
class FaultJournalWindow;
class GridEdits;
class ExchangeLogWindow;
class Select_device;
class TrendWindow;
class about_win;

// The tool's one main window: connection panel, parameter grid, actions on the whole parameter
// set, configuration file, online monitor and run buttons. Its controls are built by
// Start_window_form; this class wires them and shows what comes back. The records shown and
// edited are `inverter`'s; every exchange with the drive is a job of `session`, which works on
// a copy of them and hands its records back to take over. The connect, read, write and reset
// run through ParamSetActions, the files through ConfigFileActions and the grid's edits
// through GridEdits. While a whole-set job runs, the window is disabled behind the progress
// window.
class Start_window : public QWidget, public Start_window_form {
    Q_OBJECT
public:
    explicit Start_window(QWidget* parent = nullptr);
    ~Start_window() override;

    QMR_data inverter;
    HTW_data inv_htw; // the HTW model of its own; the window works through `inverter`
    Prompts prompts;
    about_win* form_win = nullptr;
    Select_device* form_div = nullptr;
    TrendWindow* trend_win = nullptr;
    ExchangeLogWindow* log_win = nullptr;
    CompareWindow* compare_win = nullptr;
    PlantWindow* plant_win = nullptr; // made when first opened
    FaultJournalWindow* journal_win = nullptr; // made when first opened
    QString Select_dev;
    QTimer timer1;
    int failed_polls = 0;

    // Start-up and shell.
    void Start_window_Load();
    void btnConnect_Click();
    void VisibleMenu(bool connect);
    void select_dev_ToolStripMenuItem_Click();
    // Works with the series of that name from now on (the records start again from its file);
    // an unknown name keeps the series in use.
    void use_series(const QList<SeriesCatalog::Entry>& found, const QString& name);
    void выходToolStripMenuItem_Click();
    void about_win_Click();
    // "Поиск ПЧ" or "Полный поиск"; a drive picked there is connected to.
    void open_search(DriveSearchWindow::Mode mode);
    // "Установка…": the plant's window; a drive picked there is connected to.
    void open_plant();
    // "Журнал ошибок…": the connected drive's journal, read as a job of the session.
    void open_fault_journal();
    // "Дополнительно…": the response time-out and the frame gap of the next connections.
    void extras_Click();
    // Fills the connection panel from a drive the search found and connects as the connect
    // button does.
    void connect_to_found(const DriveFound& found);

    // Parameter grid and editing: the rows of a group (and the filter row) from the records.
    void display_param_new(const QString& group);
    void change_param();
    // Checks the text typed into a grid row against its record and stores it.
    void tab_chang_par_1(int row, int column, const QString& proposed);
    // The grid shows the row's stored value again, and every limit that followed it.
    void dgRegister_CellValidated(int row, int column);

    // Actions on the whole parameter set.
    void download_param_Click();
    void bn_wtire_param_Click();
    void rst_zavod_Click();
    void rollback_item_Click();
    // "Резервные копии…": one of the drive's backups chosen, then rolled back to.
    void backup_list_Click();

    // Configuration file.
    void but_read_csv_Click();
    void but_write_config_Click();
    // The import: `choose_file` names the file, empty for none.
    void import_config_file(const std::function<QString()>& choose_file);

    // Watching and comparing.
    void compare_item_Click();
    void search_item_Click();
    void filter_changed();

    // Online monitor and run commands.
    void timer1_Tick();
    void update_online();
    void but_frw_Click();
    void but_rew_Click();
    void but_stop_Click();

    // A configuration file prepared without a drive: open, edit in the grid, save.
    void offline_open_Click();
    // A file opened without a drive with edits not saved: "Сохранить изменения в файле?" before
    // it goes. False when the engineer chose to stay ("Отмена", or no file name to save to).
    bool file_edits_may_go();
    void save_edits_Click();
    // The commissioning report of the connected drive, as a PDF.
    void report_item_Click();

    // What the window remembers between runs: the line, its place and size, the group shown
    // and the side windows. Restored once the panel is filled, saved on closing.
    SettingsStore settings;
    void restore_settings();
    void save_settings();

    bool connected() const { return connected_; }
    // The grid shows a configuration file, with no drive behind it.
    bool offline() const { return offline_; }
    // A job posted by the window has not come back yet.
    bool line_busy() const { return session.busy(); }
    // A file is being read for work without a drive.
    bool reading_file() const { return files_.reading(); }
    // The progress window of the whole-set exchange under way, if any.
    load_windows* progress_window() const { return progress_.window(); }
    // The grid's rows.
    const ParamTableModel& grid_model() const { return grid_model_; }
    // Ports offered at start-up: QMR_EXTRA_PORTS first, then the machine's serial ports.
    static QStringList available_ports() { return PortList::available_ports(); }
    // Where start-up takes the port list from; tests give a list of their own.
    std::function<QStringList()> list_ports = available_ports;

    // Checks and stores the edit the user left in the grid, if one is waiting. Every action
    // runs it first, so an edit is never checked in the middle of another exchange.
    void commit_pending_edit();

signals:
    // Every poll: the status and six live values, or !ok for a failed poll.
    void live_sample(qint64 time_ms, bool ok, const LiveValues& values, const QString& drive);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void wire_controls();
    // A modal box or dialog of this window with polling paused (see PollingPause.h).
    template <typename Modal> auto paused(Modal&& modal);
    void message(const QString& text, const QString& detail = {});
    // The line the connection panel selects.
    LineSettings panel_line() const;
    void finish_read(); // the grid shows the new values, polling resumes
    void set_connected(bool connected);
    void enter_disconnected();
    // The line is open and its set read: the grid, the monitor and the actions show.
    void show_line_opened(const LineSettings& line);
    // Reads the port list again, keeping the selection where that port still exists; only
    // while disconnected. Connect shows once a port exists.
    void refresh_ports();
    // The codes a group text selects, in display order, narrowed by the filter row.
    QStringList shown_codes(const QString& group);
    void send_command(quint16 command);
    void show_online(const std::array<float, 7>& live);
    void poll_failed(const PollResult& result);
    // The grid shows a file without a drive, or not.
    void show_offline(bool offline);
    // The ids of the series' groups, in their order: the group list after "Все парметры".
    QStringList group_ids() const;
    // The title, the panel's line and the legend say what the grid shows: the connected drive
    // ("QMR · ttyUSB0 · адрес 3 — Pelmora"), a file opened without one ("qmr_site.csv —
    // Pelmora", the blue legend then meaning a change from the factory) or nothing.
    void show_in_use();
    // The side windows whose places are remembered, by name.
    NamedWindows side_windows() const;

    ParamTableModel grid_model_{inverter.param_QMR, inverter.param_dis};
    std::unique_ptr<GridEdits> edits_; // made once the grid exists
    LineExtras line_extras_;
    bool connected_ = false;
    bool loaded_ = false;
    bool closing_ = false;
    bool offline_ = false;
    std::optional<LiveValues> last_live_; // the last poll, for the report
    WholeSetProgress progress_{this};
    ConfigFileActions files_{
        inverter, [this](const QString& text, const QString& detail) { message(text, detail); }};
    ParamSetActions actions_{
        session, inverter, prompts, progress_, timer1, [this] { return connected(); }, nullptr};

public:
    // The line to the drive: last, so that it stops before anything above goes.
    DriveSession session;
};
