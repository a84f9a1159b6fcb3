#pragma once

#include "app/ParamTableModel.h"
#include "app/PortList.h"
#include "app/SafeChanges.h"
#include "app/Start_window_form.h"
#include "dialogs/Prompts.h"
#include "model/DriveSession.h"
#include "model/HTW_data.h"
#include "model/LineExtras.h"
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
class Select_device;
class TrendWindow;
class about_win;
class load_windows;
struct DriveFound;

// The tool's one main window: connection panel, parameter grid, actions on the whole parameter
// set, configuration file, online monitor and run buttons. Its controls are built by
// Start_window_form; this class wires them and shows what comes back. The records shown and
// edited are `inverter`'s; every exchange with the drive is a job of `session`, which works on
// a copy of them and hands its result back to this window, which then takes the records over.
// While a whole-set job runs, the window is disabled behind the progress window.
class Start_window : public QWidget, public Start_window_form {
    Q_OBJECT
public:
    explicit Start_window(QWidget* parent = nullptr);
    ~Start_window() override;

    QMR_data inverter;
    HTW_data inv_htw; // the second series: built with the window, never offered
    Prompts prompts;
    about_win* form_win = nullptr;
    Select_device* form_div = nullptr;
    TrendWindow* trend_win = nullptr;
    ExchangeLogWindow* log_win = nullptr;
    CompareWindow* compare_win = nullptr;
    QString Select_dev;
    QTimer timer1;
    int failed_polls = 0;

    // Start-up and shell.
    void Start_window_Load();
    void btnConnect_Click();
    void VisibleMenu(bool connect);
    void select_dev_ToolStripMenuItem_Click();
    void выходToolStripMenuItem_Click();
    void about_win_Click();
    void search_drive_Click();
    void full_search_Click();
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
    void backups_item_Click();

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

    bool connected() const { return connected_; }
    // The grid shows a configuration file, with no drive behind it.
    bool offline() const { return offline_; }
    // A job posted by the window has not come back yet.
    bool line_busy() const { return session.busy(); }
    // The progress window of the whole-set exchange under way, if any.
    load_windows* progress_window() const { return progress_window_.get(); }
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
    void live_sample(qint64 time_ms, bool ok, const LiveValues& values);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void wire_controls();
    // Runs a modal box or dialog of this window with polling paused, so that a failing poll
    // can never stack a second box on it; polling resumes if it ran and still may.
    template <typename Modal> auto with_polling_paused(Modal&& modal);
    void message(const QString& text, const QString& detail = {});
    // The line the connection panel selects.
    LineSettings panel_line() const;
    // For a whole-set job: the window is disabled behind a progress window (the reading form,
    // or the writing form for `writing`) until close_progress(); its "Отмена" cancels the job
    // that progress_hooks() is handed to.
    void open_progress(bool writing);
    Progress progress_hooks();
    void close_progress();
    // The whole set read again after a write or a reset, with that change's attempts.
    void read_back(DriveSession::ReadBack after);
    // The job's records become the window's.
    void take_records(ParamRecords records);
    void finish_read(); // the grid shows the new values, polling resumes
    void say_cancelled();
    void set_connected(bool connected);
    void enter_disconnected();
    // Closes the port on the line's thread, after anything posted before.
    void close_line();
    // Reads the port list again, keeping the selection where that port still exists; only
    // while disconnected. Connect shows once a port exists.
    void refresh_ports();
    // The codes a group text selects, in display order, narrowed by the filter row.
    QStringList shown_codes(const QString& group);
    void send_command(quint16 command);
    void show_online(const std::array<float, 7>& live);
    void poll_failed(const PollResult& result);
    // Edits not written yet: asks whether to write them first. True when `action` may go on
    // now; after "Записать" it runs once the write has been read back whole.
    bool edits_may_go(const std::function<void()>& action);
    // The line is gone with edits not written: offers to keep them in a file.
    void offer_to_save_edits();
    // The drive's set before a change; false when the engineer would rather not go on
    // without one.
    bool take_backup();
    void after_write_read_back();

    struct PendingEdit {
        QString code;
        int column = 0;
        QString text;
    };
    ParamTableModel grid_model_{inverter.param_QMR, inverter.param_dis};
    std::optional<PendingEdit> pending_edit_;
    LineExtras line_extras_;
    std::unique_ptr<load_windows> progress_window_;
    JobHandle whole_set_job_; // the job behind the progress window
    bool connected_ = false;
    bool loaded_ = false;
    bool closing_ = false;
    SafeChanges safe_{prompts, inverter.return_name_param()};
    QStringList written_;               // what the write in progress sends, for its read-back
    bool write_read_back_ = false;      // the read in progress follows a write
    std::function<void()> after_write_; // postponed by the unsaved-edits question
    bool offline_ = false;
    // The edit column as the file left it, while connecting after working without a drive.
    std::optional<ParamRecords> offline_edits_;
    std::optional<LiveValues> last_live_; // the last poll, for the report
    void show_offline(bool offline);
    void save_edit_column(const QString& name, const ParamRecords& records);

public:
    // The line to the drive: last, so that it stops before anything above goes.
    DriveSession session;
};
