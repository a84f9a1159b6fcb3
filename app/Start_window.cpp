/*
 * The main window ties the connection panel, the parameter grid, the live monitor and work on a
 * configuration file together. Most handlers first commit an open grid editor, then hand the work
 * to actions_ (whole-set reads, writes, resets and roll-backs), files_ (configuration files) or
 * session (polls and commands). Results come back through actions_' signals to show_line_opened,
 * finish_read and enter_disconnected. The connected state, offline_, loaded_ and closing_ are
 * shared by nearly every handler and decide which of them act. Modal boxes go through paused,
 * which hands timer1 and the connected check to with_polling_paused.
 */
#include "Start_window.h"

#include "app/CompareWindow.h"
#include "app/EditCellDelegate.h"
#include "app/ExchangeLogWindow.h"
#include "app/GridEdits.h"
#include "app/ParamGrid.h"
#include "app/PlantWindow.h"
#include "app/PollingPause.h"
#include "app/ReportDialog.h"
#include "app/CapturePanel.h"
#include "app/TrendWindow.h"
#include "app/FaultJournalWindow.h"
#include "app/WindowMemory.h"
#include "app/WindowPlacement.h"
#include "dialogs/DesignFont.h"
#include "dialogs/LineExtrasDialog.h"
#include "dialogs/Select_device.h"
#include "dialogs/about_win.h"
#include "modbus/PortAddress.h"
#include "model/line/DriveStatus.h"
#include "model/changes/OfflineConfig.h"
#include "model/files/ConfigFile.h"
#include "model/line/ParamExchange.h"
#include "model/line/SeriesLine.h"
#include "model/base/ParamFilter.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>

namespace {

const QString connect_caption = QStringLiteral("Подключиться");
const QString disconnect_caption = QStringLiteral("Отключиться");
// The first entry of the group list. shown_codes treats it as no prefix, so every code of the
// series is listed.
const QString all_groups = QStringLiteral("Все парметры");
// This filter is passed to every open and save prompt in this window.
const QString csv_filter = QStringLiteral("csv file|*.csv");

// The port as a title names it: "ttyUSB0", the adapter's name of a /dev/serial/by-id link, a
// gateway or any other path as given.
QString short_port_name(const QString& port) {
    // This is checked before the plain /dev/ case, so a by-id link gives only its last component,
    // e.g. /dev/serial/by-id/usb-X-if00 gives usb-X-if00 rather than serial/by-id/usb-X-if00.
    if (port.startsWith(QStringLiteral("/dev/serial/")))
        return QFileInfo(port).fileName();
    // mid(5) drops the five characters of "/dev/", so /dev/ttyUSB0 becomes ttyUSB0.
    if (port.startsWith(QStringLiteral("/dev/")))
        return port.mid(5);
    return port;
}

// Show, raise and activate together, so a side window that was hidden or lay behind the main
// window comes up with focus.
void bring_to_front(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

// Select_dev starts as "QMR" until Start_window_Load takes a remembered series. The session gets
// the inverter's exchange log before any exchange, and the monitor timer ticks every 500 ms.
Start_window::Start_window(QWidget* parent) : QWidget(parent), Select_dev(QStringLiteral("QMR")) {
    form_win = new about_win(this);
    form_div = new Select_device(this);
    session.set_exchange_log(inverter.exchange_log);
    timer1.setInterval(500);
    connect(&timer1, &QTimer::timeout, this, &Start_window::timer1_Tick);
    build_form(this);
    show_grid_model(&grid_model_);
    // GridEdits needs the grid built and its model shown, so it is made after build_form. Its
    // callbacks send messages through message, and so through paused, and tell it whether a
    // whole-set job's progress box is open.
    edits_ = std::make_unique<GridEdits>(
        inverter, grid_model_, dgRegister,
        [this](const QString& text, const QString& detail) { message(text, detail); },
        [this] { return progress_.is_open(); });
    wire_controls();
}

Start_window::~Start_window() {
    // An editor still open commits while the grid goes; that must happen while the window is
    // whole, and the edit is dropped as on closing.
    closing_ = true;
    edits_->close();
    // Nothing the line still does may reach this window while it goes: the session stops its
    // line first (it is also the last member, so the first to go).
    timer1.stop();
    session.stop();
    delete dgRegister;
}

// Each menu action's triggered signal and each button's clicked signal are connected from a table
// of member-function pointers, unpacked with structured bindings.
void Start_window::wire_controls() {
    const std::pair<QAction*, void (Start_window::*)()> menu[] = {
        {select_dev_ToolStripMenuItem, &Start_window::select_dev_ToolStripMenuItem_Click},
        {выходToolStripMenuItem, &Start_window::выходToolStripMenuItem_Click},
        {about_win_item, &Start_window::about_win_Click},
        {rollback_item, &Start_window::rollback_item_Click},
        {offline_open_item, &Start_window::offline_open_Click},
        {save_edits_item, &Start_window::save_edits_Click},
        {report_item, &Start_window::report_item_Click},
        {compare_item, &Start_window::compare_item_Click},
        {search_item, &Start_window::search_item_Click}};
    for (const auto& [action, handler] : menu)
        connect(action, &QAction::triggered, this, handler);
    const std::pair<QPushButton*, void (Start_window::*)()> buttons[] = {
        {btnConnect, &Start_window::btnConnect_Click},
        {btnExtras, &Start_window::extras_Click},
        {download_param, &Start_window::download_param_Click},
        {bn_wtire_param, &Start_window::bn_wtire_param_Click},
        {rst_zavod, &Start_window::rst_zavod_Click},
        {but_read_csv, &Start_window::but_read_csv_Click},
        {but_write_config, &Start_window::but_write_config_Click},
        {but_frw, &Start_window::but_frw_Click},
        {but_rew, &Start_window::but_rew_Click},
        {but_stop, &Start_window::but_stop_Click}};
    for (const auto& [button, handler] : buttons)
        connect(button, &QPushButton::clicked, this, handler);
    connect(search_drive_item, &QAction::triggered, this,
            [this] { open_search(DriveSearchWindow::Mode::Pass); });
    connect(full_search_item, &QAction::triggered, this,
            [this] { open_search(DriveSearchWindow::Mode::Full); });
    connect(backups_item, &QAction::triggered, this, [this] { actions_.open_backups_folder(); });
    connect(backup_list_item, &QAction::triggered, this, &Start_window::backup_list_Click);
    // The item means "no list", so actions_ gets the negation, and the choice is stored at once.
    connect(no_write_list_item, &QAction::toggled, this, [this](bool hidden) {
        actions_.set_list_before_write(!hidden);
        settings.set_value(QStringLiteral("write"), QStringLiteral("no_list"), hidden);
    });
    // This runs after the connect, so the remembered value reaches actions_ through the toggled
    // handler, but only when it differs from the item's current state.
    no_write_list_item->setChecked(
        settings.value(QStringLiteral("write"), QStringLiteral("no_list")).toBool());
    connect(plant_item, &QAction::triggered, this, &Start_window::open_plant);
    connect(fault_journal_item, &QAction::triggered, this, &Start_window::open_fault_journal);
    connect(cbParameters, &QComboBox::activated, this, &Start_window::change_param);
    connect(search_box, &QLineEdit::textChanged, this, &Start_window::filter_changed);
    connect(changed_only_box, &QCheckBox::toggled, this, &Start_window::filter_changed);

    // cbPort is cast without a check, so build_form must have made it a PortList. before_opening
    // reloads the ports each time the list opens.
    auto* port_list = static_cast<PortList*>(cbPort);
    port_list->before_opening = [this] { refresh_ports(); };
    connect(port_list, &QComboBox::currentTextChanged, this,
            [this](const QString& port) { show_port_kind(is_network_port(port)); });
    // Choosing a gateway shows Connect even when no serial port was found.
    connect(port_list, &PortList::gateway_chosen, this, [this] { btnConnect->show(); });

    // The delegate for the edited column hands each committed text, with its row and column, to
    // GridEdits::take.
    const auto take_edit = [this](int row, int column, const QString& text) {
        edits_->take(row, column, text);
    };
    dgRegister->setItemDelegateForColumn(ParamTableModel::Edited,
                                         new EditCellDelegate(take_edit, dgRegister));

    // The session starts with the item's current state and then follows each toggle.
    session.set_single_reads(single_reads_item->isChecked());
    connect(single_reads_item, &QAction::toggled, this,
            [this](bool single) { session.set_single_reads(single); });
    connect(&actions_, &ParamSetActions::line_opened, this, &Start_window::show_line_opened);
    connect(&actions_, &ParamSetActions::open_failed, this, [this] {
        // Back to the panel.
        set_connected(false);
        VisibleMenu(false);
    });
    connect(&actions_, &ParamSetActions::read_finished, this, &Start_window::finish_read);
    connect(&actions_, &ParamSetActions::line_changed, this, [this](const LineSettings& line) {
        show_line(line);
        show_in_use();
    });
    connect(&actions_, &ParamSetActions::line_lost, this, &Start_window::enter_disconnected);
    connect(&actions_, &ParamSetActions::write_status, label_status, &QLabel::setText);

    // The side windows are made once, with this window as parent. The trend window's choices are
    // restored before it is first shown.
    trend_win = new TrendWindow(prompts, this);
    log_win = new ExchangeLogWindow(inverter.exchange_log, prompts, this);
    trend_win->restore_choices(settings);
    trend_win->capture->attach(&session); // polls skip while its capture has the line
    // The callback imports a file through the same path as the read button. The inner lambda
    // returns the path by reference, which holds only during that call.
    compare_win = new CompareWindow(
        inverter, prompts,
        [this](const QString& path) { import_config_file([&path] { return path; }); }, this);
    connect(this, &Start_window::live_sample, trend_win, &TrendWindow::take_sample);
    connect(trend_item, &QAction::triggered, this, [this] { bring_to_front(trend_win); });
    connect(log_item, &QAction::triggered, this, [this] { bring_to_front(log_win); });

    VisibleMenu(false);
}

// Setup runs on the first show only. Start_window_Load sets loaded_, so later shows skip it.
// Settings are restored after the series has been chosen.
void Start_window::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!loaded_) {
        fit_on_screen(this);
        center_on_screen(this);
        Start_window_Load();
        restore_settings();
    }
}

// ---- Start-up and shell -------------------------------------------------------------------

void Start_window::Start_window_Load() {
    // loaded_ is set first, so closeEvent saves settings from here on even if start-up is
    // interrupted by a box.
    loaded_ = true;
    if (const QString remembered = settings.series(); !remembered.isEmpty())
        Select_dev = remembered;
    // The series dialog opens at every start, preselecting the remembered series or "QMR".
    select_dev_ToolStripMenuItem_Click();

    const QStringList ports = list_ports();
    if (ports.isEmpty()) {
        // Connect stays hidden until a port appears in the list (it is read again on opening).
        message(QStringLiteral("Не найден COM порт"));
        btnConnect->hide();
    }
    fill_panel_lists(ports, all_groups, group_ids());
    // A gateway used before is a port too.
    btnConnect->setVisible(static_cast<PortList*>(cbPort)->has_ports());
}

// The button toggles. While connected, it asks about unwritten drive edits (the callback given
// reruns this handler), then disconnects. Otherwise it opens the line with the panel's settings.
void Start_window::btnConnect_Click() {
    commit_pending_edit();
    if (connected()) {
        if (!actions_.edits_may_go([this] { btnConnect_Click(); }))
            return;
        // The window is marked disconnected before the timer stops and the session closes, so a
        // poll result that arrives afterwards is dropped by update_online's connected check.
        set_connected(false);
        VisibleMenu(false);
        timer1.stop();
        trend_win->capture->stop_Click(); // it ends with what it has; then the line closes
        session.close();
        return;
    }
    // The drive takes the file's place; its edits may still be kept as edits after the read.
    if (!file_edits_may_go())
        return;
    // Connected from here on: the read that follows is the connection's first exchange.
    set_connected(true);
    // Live values of an earlier drive must not reach a report made for this one.
    last_live_.reset();
    // The file's records go to open_line only when working without a drive; otherwise nullopt is
    // passed.
    actions_.open_line(panel_line(), offline_ ? std::optional(inverter.param_QMR) : std::nullopt);
}

// Reached through line_opened. It leaves work on a file, fills the grid and the monitor, then
// restarts polling with the failure count at zero.
void Start_window::show_line_opened(const LineSettings& line) {
    offline_ = false;
    files_.forget_file();
    label_status->clear(); // a write's account belongs to the drive it was made on
    grid_model_.set_without_drive(false);
    display_param_new(cbParameters->currentText());
    display_online_mon();
    show_line(line);
    VisibleMenu(true);
    failed_polls = 0;
    timer1.start();
}

void Start_window::set_connected(bool connected) {
    connected_ = connected;
    btnConnect->setText(connected ? disconnect_caption : connect_caption);
}

// Passing false also closes the compare window and, when a file is in use, shows the file's
// controls again. Both cases refresh the title.
void Start_window::VisibleMenu(bool connect) {
    show_connected(connect);
    if (!connect)
        compare_win->close(); // its drive values would go stale
    if (!connect && offline_)
        show_offline(true);
    show_in_use();
}

void Start_window::enter_disconnected() {
    // The session has closed the line already; the window shows it.
    timer1.stop();
    set_connected(false);
    VisibleMenu(false);
    // Hiding the grid commits an open editor; the next connect resets every edit anyway.
    edits_->drop_pending();
}

// Skipped while connected, so the list keeps the port of the open line.
void Start_window::refresh_ports() {
    if (connected())
        return;
    auto* port_list = static_cast<PortList*>(cbPort);
    port_list->set_ports(list_ports());
    btnConnect->setVisible(port_list->has_ports());
}

// The catalogue is scanned each time the dialog opens, and the choice is applied through
// use_series.
void Start_window::select_dev_ToolStripMenuItem_Click() {
    const QList<SeriesCatalog::Entry> found = SeriesCatalog::scan();
    form_div->set_series(found, Select_dev);
    form_div->exec();
    use_series(found, form_div->return_name_dev());
}

void Start_window::use_series(const QList<SeriesCatalog::Entry>& found, const QString& name) {
    // The match is by name, ignoring case, among entries that have a series. If nothing matches or
    // the series is the same, the current series stays, but the speeds, name, notice and legend
    // below are still refreshed.
    const auto chosen = std::find_if(found.begin(), found.end(), [&](const SeriesCatalog::Entry& e) {
        return e.series && e.name.compare(name, Qt::CaseInsensitive) == 0;
    });
    // A new series ends work on a file: offline_ is cleared and the file's controls are hidden.
    if (chosen != found.end() && chosen->series != inverter.series) {
        commit_pending_edit();
        inverter.use_series(chosen->series);
        if (offline_) {
            offline_ = false;
            grid_model_.set_without_drive(false);
            show_offline(false);
        }
        // The group list is rebuilt only if it was filled before. On the first start,
        // Start_window_Load fills it after this call.
        if (cbParameters->count() > 0)
            set_group_list(all_groups, group_ids());
        display_param_new(cbParameters->currentText());
    }
    // The speeds the series' drives can be set to, with the panel's own.
    set_speed_list(panel_speeds(inverter.series->comm));
    Select_dev = inverter.series->name;
    show_run_refused(inverter.series->registers.run
                         ? QString()
                         : QStringLiteral("ПЧ серии %1 не принимает команды пуска и останова по "
                                          "линии связи: управляйте им с пульта или клемм.")
                               .arg(Select_dev));
    // The legend shows when at least one parameter of the series is marked unverified.
    read_only_legend->setVisible(std::any_of(
        inverter.series->params.begin(), inverter.series->params.end(),
        [](const ParamDef& def) { return def.unverified; }));
    // "(свой файл)" is added when the chosen catalogue entry has its users flag set.
    const bool own = chosen != found.end() && chosen->users;
    name_dev_work->setText(own ? Select_dev + QStringLiteral(" (свой файл)") : Select_dev);
    name_dev_work->adjustSize();
}

QStringList Start_window::group_ids() const {
    QStringList ids;
    for (const SeriesGroup& g : inverter.series->groups)
        ids << g.id;
    return ids;
}

void Start_window::выходToolStripMenuItem_Click() {
    close();
}

void Start_window::about_win_Click() {
    form_win->exec();
}

// The search runs only while disconnected, because it uses the session itself. Each mode keeps its
// own dialog placement. An accepted choice goes to connect_to_found.
void Start_window::open_search(DriveSearchWindow::Mode mode) {
    if (connected())
        return;
    DriveSearchWindow search(session, cbPort->currentText(),
                             panel_setting(cbBoud->currentText().toInt(), cbParity->currentText(),
                                           cbStopbit->currentText()),
                             idModbus->value(), this, mode);
    // Each mode stores its placement under its own key, "full_search" or "search".
    const QString place = mode == DriveSearchWindow::Mode::Full ? QStringLiteral("full_search")
                                                                : QStringLiteral("search");
    restore_placement(&search, settings, place);
    search.start();
    const bool accepted = search.exec() == QDialog::Accepted;
    save_placement(&search, settings, place);
    if (accepted && search.chosen())
        connect_to_found(*search.chosen());
}

void Start_window::open_plant() {
    if (!plant_win) {
        plant_win = new PlantWindow(prompts, this);
        plant_win->setWindowFlag(Qt::Window);
        // The tag callback holds a QPointer, so after the plant window is gone it returns an empty
        // tag instead of touching it.
        actions_.set_plant_tags([plant = QPointer<PlantWindow>(plant_win)](const LineSettings& line) {
            return plant ? plant->tag_at(line) : QString();
        });
        connect(plant_win, &PlantWindow::drive_chosen, this, [this](const DriveFound& drive) {
            if (connected())
                message(QStringLiteral("Сначала отключитесь от ПЧ."));
            else
                connect_to_found(drive);
        });
    }
    plant_win->show();
    plant_win->raise();
}

// The dialog starts from the timing panel_line yields: series defaults or earlier overrides.
// Accepted values are kept in line_extras_ and apply from the next panel_line on.
void Start_window::extras_Click() {
    const LineSettings line = panel_line();
    LineExtrasDialog dialog(line.response_timeout_ms, line.frame_gap_ms, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    line_extras_.response_timeout_ms = dialog.response_timeout_ms();
    line_extras_.frame_gap_ms = dialog.frame_gap_ms();
}

// show_found fills the panel, and the click runs btnConnect_Click, so file edits are checked just
// as for a manual connect.
void Start_window::connect_to_found(const DriveFound& found) {
    if (connected())
        return;
    show_found(found);
    btnConnect->click();
}

// The modal's result is returned, so callers can take a file name out of it.
template <typename Modal> auto Start_window::paused(Modal&& modal) {
    return with_polling_paused(
        timer1, [this] { return connected(); }, std::forward<Modal>(modal));
}

void Start_window::message(const QString& text, const QString& detail) {
    paused([&] { prompts.message(text, detail); });
}

LineSettings Start_window::panel_line() const {
    // The series' own reply time-out and frame gap, unless the engineer set others.
    return line_extras_.applied_to(with_series_timing(
        panel_line_settings(cbPort->currentText(), idModbus->value(), cbBoud->currentText().toInt(),
                            cbParity->currentText(), cbStopbit->currentText()),
        inverter.series->comm));
}

void Start_window::commit_pending_edit() {
    edits_->commit_pending();
}

// A close passes three stages. While connected with no progress box open, unwritten drive edits
// may cancel it. While disconnected, unsaved file edits may cancel it. Otherwise settings are
// saved once and everything stops. closing_ makes a later pass, from the callback or the
// destructor, skip the questions and the save.
void Start_window::closeEvent(QCloseEvent* event) {
    if (!closing_ && connected() && !progress_.is_open() &&
        !actions_.edits_may_go([this] { close(); })) {
        event->ignore();
        return;
    }
    if (!closing_ && !connected() && !file_edits_may_go()) {
        event->ignore();
        return;
    }
    // Settings are saved only after start-up has run, and not on a second pass.
    if (loaded_ && !closing_)
        save_settings();
    // An edit left open when the window closes is dropped, not checked after the window is gone.
    closing_ = true;
    edits_->close();
    // An exchange under way stops after its request in flight; nothing more goes to the drive.
    timer1.stop();
    session.stop();
    progress_.close();
    QWidget::closeEvent(event);
}

// A group name shorter than two characters gives an empty list. The all-groups entry gives an
// empty prefix, so no group limits the list.
QStringList Start_window::shown_codes(const QString& group) {
    if (group != all_groups && group.size() < 2)
        return {};
    const QString prefix = group == all_groups ? QString() : group;
    // Without a drive, "changed" means what the file changes from the factory.
    const bool changed_only = changed_only_box->isChecked();
    // Offline with "changed only" checked, the file's edits are compared as if they were drive
    // values. If that yields nothing, or in every other case, the records themselves are used.
    const ParamRecords file_changes =
        offline_ && changed_only ? edits_as_drive_values(inverter.param_QMR) : ParamRecords();
    QStringList codes = codes_shown(
        inverter.return_name_param(), int(inverter.series->params.size()), prefix,
        {search_box->text(), changed_only},
        file_changes.size() == 0 ? inverter.param_QMR : file_changes, inverter.param_dis);
    // A code of the list without its record or description is named and left out.
    codes.removeIf([this](const QString& code) {
        if (inverter.param_QMR.contains(code) && inverter.param_dis.contains(code))
            return false;
        message(code);
        return true;
    });
    return codes;
}

void Start_window::display_param_new(const QString& group) {
    grid_model_.show_codes(shown_codes(group));
    dgRegister->resizeRowsToContents();
}

void Start_window::change_param() {
    commit_pending_edit();
    display_param_new(cbParameters->currentText());
}

// ---- Editing ------------------------------------------------------------------------------

void Start_window::tab_chang_par_1(int row, int column, const QString& proposed) {
    edits_->check(row, column, proposed);
}

void Start_window::dgRegister_CellValidated(int row, int column) {
    edits_->settle(row, column);
}

// ---- Actions on the whole parameter set ---------------------------------------------------

void Start_window::download_param_Click() {
    commit_pending_edit();
    actions_.read_all();
}

// Reached through read_finished for every whole read.
void Start_window::finish_read() {
    // Every whole read (after a write, a reset, or asked for) shows the drive as it is now: a
    // write's account no longer holds. A write sets it again once its read-back is in.
    label_status->clear();
    display_param_new(cbParameters->currentText());
    // The failure count is reset and the timer restarted, so polling resumes with a full interval
    // after the job.
    failed_polls = 0;
    timer1.start();
}

void Start_window::bn_wtire_param_Click() {
    commit_pending_edit();
    actions_.write_changed();
}

void Start_window::rst_zavod_Click() {
    commit_pending_edit();
    actions_.factory_reset();
}

// Does nothing when disconnected or while a whole-set job shows its progress.
void Start_window::rollback_item_Click() {
    if (!connected() || progress_.is_open())
        return;
    commit_pending_edit();
    // An empty path means no backup exists for this drive.
    const QString backup = actions_.backup_to_restore();
    if (backup.isEmpty()) {
        message(QStringLiteral("Резервной копии этого ПЧ нет"));
        return;
    }
    actions_.roll_back(backup);
}

void Start_window::backup_list_Click() {
    if (!connected() || progress_.is_open())
        return;
    commit_pending_edit();
    actions_.choose_backup();
}

// ---- Configuration file -------------------------------------------------------------------

void Start_window::but_write_config_Click() {
    commit_pending_edit();
    // The proposed name comes from the current series.
    const QString name = paused([&] {
        return prompts.save_file_name(csv_filter, proposed_config_name(inverter.series.get()));
    });
    if (name.isEmpty())
        return;
    // Without a drive the file is what the engineer has prepared: the edit column; the file
    // saved is the one in use from now on.
    if (offline_) {
        // Offline, the saved file becomes the one named in the title and the line label.
        files_.save_edit_column(name, false);
        show_in_use();
    } else
        files_.save_drive_values(name);
}

void Start_window::but_read_csv_Click() {
    import_config_file([&] { return paused([&] { return prompts.open_file_name(csv_filter); }); });
}

void Start_window::import_config_file(const std::function<QString()>& choose_file) {
    commit_pending_edit();
    // The limits follow the values again whatever comes of it, as after an import.
    inverter.change_anothe_param();
    // The grid is refreshed only when a name was chosen and the import succeeded. The limits were
    // reset above either way.
    if (const QString name = choose_file(); !name.isEmpty() && files_.import(name))
        display_param_new(cbParameters->currentText());
}

// ---- Online monitor -----------------------------------------------------------------------

void Start_window::timer1_Tick() {
    // A tick while the line is busy is skipped, never queued behind the exchange.
    if (!line_busy())
        update_online();
}

// The poll is asynchronous, and its callback runs with this window as context.
void Start_window::update_online() {
    session.poll(this, [this](PollResult result) {
        // A poll that comes back after a disconnect or behind a whole-set job tells nothing
        // about the present line.
        if (result.stale || !connected() || progress_.is_open())
            return;
        if (result.done())
            show_online(result.live);
        else
            poll_failed(result);
    });
}

// Failures in a row are counted by the session, and failed_polls mirrors that count.
void Start_window::poll_failed(const PollResult& result) {
    // A sample marked invalid goes to the trend on each failure, so the gap is visible there.
    emit live_sample(QDateTime::currentMSecsSinceEpoch(), false, {}, {});
    show_poll_failure();
    failed_polls = result.failed_in_row;
    // While the session has not declared the line lost, only the failure is shown.
    if (!result.lost)
        return;
    // The drive has been silent for several polls in a row: stop asking and say so once.
    failed_polls = 0;
    enter_disconnected();
    message(QStringLiteral("Нет связи с ПЧ"), result.error);
    actions_.offer_to_save_edits();
}

// A good poll clears the failure count and keeps the values for the report.
void Start_window::show_online(const std::array<float, 7>& live) {
    failed_polls = 0;
    last_live_ = live;
    emit live_sample(QDateTime::currentMSecsSinceEpoch(), true, live,
                     trend_drive_name(session.line()));
    // live_display turns the raw values into the status text, the shown values and the three
    // button states.
    const LiveDisplay shown = live_display(live);
    show_live_values(shown.status, shown.values, shown.forward, shown.reverse, shown.stop);
}

// ---- Watching and comparing ---------------------------------------------------------------

void Start_window::compare_item_Click() {
    commit_pending_edit();
    const QString name = paused([&] { return prompts.open_file_name(csv_filter); });
    if (!name.isEmpty() && compare_win->compare_file(name))
        bring_to_front(compare_win);
}

void Start_window::search_item_Click() {
    if (!search_box->isVisible())
        return;
    search_box->setFocus(Qt::ShortcutFocusReason);
    search_box->selectAll();
}

void Start_window::filter_changed() {
    commit_pending_edit();
    display_param_new(cbParameters->currentText());
}

// The button's command number is translated by the series' run register. A series without one gets
// the same notice that use_series shows.
void Start_window::send_command(quint16 command) {
    commit_pending_edit();
    const auto& run = inverter.series->registers.run;
    if (!run) {
        message(QStringLiteral("ПЧ серии %1 не принимает команды пуска и останова по линии "
                               "связи: управляйте им с его пульта или клемм.")
                    .arg(inverter.series->name));
        return;
    }
    // The callback shows a box only for a failed command. A cancelled one stays silent.
    session.run(run->value_for(command), this, [this](JobResult result) {
        // A command cancelled with the session's jobs was never sent: no box of its own.
        if (result.failed())
            message(QStringLiteral("Команда не выполнена: нет связи с ПЧ"), result.error);
    });
}

// but_frw, but_rew and but_stop pass 1, 2 and 6 to send_command.
void Start_window::but_frw_Click() {
    send_command(1);
}
void Start_window::but_rew_Click() {
    send_command(2);
}
void Start_window::but_stop_Click() {
    send_command(6);
}

// ---- Working without a drive --------------------------------------------------------------

void Start_window::offline_open_Click() {
    if (connected())
        return;
    commit_pending_edit();
    if (!file_edits_may_go())
        return;
    // Unlike the other prompts, this one is not wrapped in paused; the method returns early while
    // connected.
    const QString name = prompts.open_file_name(csv_filter);
    if (name.isEmpty())
        return;
    // The file is read asynchronously, and its result is used only through use_without_drive.
    files_.read_without_drive(name, [this](OfflineFile file) {
        // A drive connected meanwhile takes the window; the file is left alone.
        if (connected() || line_busy())
            return;
        if (const auto opened = files_.use_without_drive(std::move(file))) {
            show_offline(true);
            message(opened->summary, opened->detail);
        }
    });
}

// Returning true lets the caller go on. The answer is always true online, or offline with nothing
// unsaved.
bool Start_window::file_edits_may_go() {
    commit_pending_edit();
    if (!offline_ || !files_.edits_unsaved())
        return true;
    // "Сохранить" returns true only if a name was chosen and the save succeeded. "Не сохранять"
    // returns true. "Отмена", or any other answer, returns false.
    switch (prompts.choose(
        QStringLiteral("Сохранить изменения в файле?"), files_.file_name(),
        {QStringLiteral("Сохранить"), QStringLiteral("Не сохранять"), QStringLiteral("Отмена")})) {
    case 0: {
        // The save dialog offers the file opened; another name is the engineer's choice.
        const QString name = prompts.save_file_name(csv_filter, files_.file_name());
        return !name.isEmpty() && files_.save_edit_column(name, false);
    }
    case 1:
        return true;
    default:
        return false;
    }
}

// The grid and the filter and save controls are visible only while working on a file. While
// connected they are hidden.
void Start_window::show_offline(bool offline) {
    offline_ = offline;
    grid_model_.set_without_drive(offline);
    // Each pointer is cast to QWidget so that the braced list has one element type.
    for (QWidget* w : {static_cast<QWidget*>(label_param), static_cast<QWidget*>(cbParameters),
                       static_cast<QWidget*>(dgRegister), static_cast<QWidget*>(filter_row),
                       static_cast<QWidget*>(but_write_config)})
        w->setVisible(offline);
    if (offline)
        display_param_new(cbParameters->currentText());
    show_in_use();
}

// While connected, the title reads e.g. "QMR · ttyUSB0 · адрес 3" for series QMR on /dev/ttyUSB0,
// unit 3. Offline, it is the file's name, and otherwise empty.
void Start_window::show_in_use() {
    const bool file = offline_ && !connected();
    const QString file_name = QFileInfo(files_.file_name()).fileName();
    if (connected()) {
        const LineSettings& line = session.line();
        // The port comes from the session's line, not the panel, so the title shows the line
        // actually open.
        show_title(this, QStringLiteral("%1 · %2 · адрес %3")
                             .arg(Select_dev, short_port_name(line.port))
                             .arg(line.unit));
    } else {
        show_title(this, file ? file_name : QString());
    }
    if (file) {
        label_line->setText(QStringLiteral("Файл: ") + file_name);
        label_line->setToolTip(QDir::toNativeSeparators(files_.file_name()));
    } else {
        label_line->setToolTip(QString());
    }
    label_line->setVisible(connected() || file);
    show_legend(file);
}

// Online only. The proposed name is the series' configuration name with "_edited" appended.
void Start_window::save_edits_Click() {
    if (!connected())
        return;
    commit_pending_edit();
    const QString name = paused([&] {
        return prompts.save_file_name(
            csv_filter, proposed_config_name(inverter.series.get()) + QStringLiteral("_edited"));
    });
    if (!name.isEmpty())
        files_.save_edit_column(name, true);
}

// ---- Fault journal -------------------------------------------------------------------------

void Start_window::open_fault_journal() {
    // The journal needs a connection and a series found for the current records.
    const DriveSeries* series = series_of(inverter.param_QMR);
    if (!connected() || !series)
        return;
    if (!journal_win)
        journal_win = new FaultJournalWindow(session, this); // owned by this window
    // The window is made once, and each opening reads the journal again from the line's port and
    // unit.
    journal_win->read(*series, session.line().port, session.line().unit);
    bring_to_front(journal_win);
}

// ---- Commissioning report -----------------------------------------------------------------

void Start_window::report_item_Click() {
    if (!connected())
        return;
    commit_pending_edit();
    // last_live_ is empty until a poll succeeds on this connection, and the report receives it as
    // it is.
    paused([&] {
        ReportDialog::save_report(prompts, settings, this, inverter.return_name_param(),
                                  inverter.param_QMR, session.line(), last_live_);
    });
}

// ---- Remembered between runs --------------------------------------------------------------

NamedWindows Start_window::side_windows() const {
    // These keys name each side window's entry in the stored window memory.
    return {{trend_win, QStringLiteral("trend")},
            {log_win, QStringLiteral("log")},
            {compare_win, QStringLiteral("compare")}};
}

// The side windows' state is restored together with the main window's.
void Start_window::restore_settings() {
    restore_window_memory(settings, this, side_windows(), *this);
}

// The line is saved only when the port combo shows a port. Settings are synced to storage at the
// end.
void Start_window::save_settings() {
    std::optional<LineSettings> line;
    // With no port in the combo, no line is stored at all.
    if (!cbPort->currentText().isEmpty())
        line = panel_line();
    save_window_memory(settings, this, side_windows(), *this, line);
    settings.set_series(Select_dev);
    trend_win->save_choices(settings);
    settings.sync();
}
