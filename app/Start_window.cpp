#include "Start_window.h"

#include "app/CompareWindow.h"
#include "app/DriveSearchWindow.h"
#include "app/EditCellDelegate.h"
#include "app/ExchangeLogWindow.h"
#include "app/ParamGrid.h"
#include "app/PortList.h"
#include "app/TrendWindow.h"
#include "dialogs/DesignFont.h"
#include "dialogs/Select_device.h"
#include "dialogs/about_win.h"
#include "dialogs/load_windows.h"
#include "model/AtomicSave.h"
#include "model/ConfigFile.h"
#include "model/DriveStatus.h"
#include "model/InputFile.h"
#include "model/ParamExchange.h"
#include "model/ParamFilter.h"
#include "model/ParamSet.h"
#include "model/ValueCheck.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>

#include <exception>

namespace {

const QString connect_caption = QStringLiteral("Подключиться");
const QString disconnect_caption = QStringLiteral("Отключиться");
const QString all_groups = QStringLiteral("Все парметры");
const QString csv_filter = QStringLiteral("csv file|*.csv");

constexpr int code_slots_shown = 330;

// Live values are shown as plain decimal numbers in the user's locale, without trailing zeros.
QString live_value_text(float value) {
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(double(value), 'g', 7);
}

} // namespace

Start_window::Start_window(QWidget* parent) : QWidget(parent), Select_dev(QStringLiteral("QMR")) {
    form_win = new about_win(this);
    form_div = new Select_device(this);
    session.set_exchange_log(inverter.exchange_log);
    timer1.setInterval(500);
    connect(&timer1, &QTimer::timeout, this, &Start_window::timer1_Tick);
    build_form(this);
    show_grid_model(&grid_model_);
    wire_controls();
}

Start_window::~Start_window() {
    // An editor still open commits while the grid goes; that must happen while the window is
    // whole, and the edit is dropped as on closing.
    closing_ = true;
    // Nothing the line still does may reach this window while it goes: the session stops its
    // line first (it is also the last member, so the first to go).
    timer1.stop();
    session.stop();
    delete dgRegister;
}

void Start_window::wire_controls() {
    connect(select_dev_ToolStripMenuItem, &QAction::triggered, this,
            &Start_window::select_dev_ToolStripMenuItem_Click);
    connect(выходToolStripMenuItem, &QAction::triggered, this,
            &Start_window::выходToolStripMenuItem_Click);
    connect(about_win_item, &QAction::triggered, this, &Start_window::about_win_Click);
    connect(search_drive_item, &QAction::triggered, this, &Start_window::search_drive_Click);
    static_cast<PortList*>(cbPort)->before_opening = [this] { refresh_ports(); };

    const auto commit = [this](int row, int column, const QString& text) {
        // Checked right after the editor has closed, not inside the grid's commit: a message
        // box must not open there. Kept by code, in case the grid is refilled meanwhile.
        const QString code = grid_model_.code_at(row);
        if (closing_ || code.isEmpty())
            return;
        pending_edit_ = PendingEdit{code, column, text};
        QMetaObject::invokeMethod(this, &Start_window::commit_pending_edit, Qt::QueuedConnection);
    };
    dgRegister->setItemDelegateForColumn(ParamTableModel::Edited,
                                         new EditCellDelegate(commit, dgRegister));

    trend_win = new TrendWindow(prompts, this);
    log_win = new ExchangeLogWindow(inverter.exchange_log, prompts, this);
    compare_win = new CompareWindow(
        inverter, prompts,
        [this](const QString& path) { import_config_file([&path] { return path; }); }, this);
    connect(this, &Start_window::live_sample, trend_win, &TrendWindow::take_sample);
    connect(trend_item, &QAction::triggered, this, &Start_window::trend_item_Click);
    connect(log_item, &QAction::triggered, this, &Start_window::log_item_Click);
    connect(compare_item, &QAction::triggered, this, &Start_window::compare_item_Click);
    connect(search_item, &QAction::triggered, this, &Start_window::search_item_Click);
    connect(search_box, &QLineEdit::textChanged, this, &Start_window::filter_changed);
    connect(changed_only_box, &QCheckBox::toggled, this, &Start_window::filter_changed);

    connect(btnConnect, &QPushButton::clicked, this, &Start_window::btnConnect_Click);
    connect(cbParameters, &QComboBox::activated, this, &Start_window::change_param);
    connect(download_param, &QPushButton::clicked, this, &Start_window::download_param_Click);
    connect(bn_wtire_param, &QPushButton::clicked, this, &Start_window::bn_wtire_param_Click);
    connect(rst_zavod, &QPushButton::clicked, this, &Start_window::rst_zavod_Click);
    connect(but_read_csv, &QPushButton::clicked, this, &Start_window::but_read_csv_Click);
    connect(but_write_config, &QPushButton::clicked, this, &Start_window::but_write_config_Click);
    connect(but_frw, &QPushButton::clicked, this, &Start_window::but_frw_Click);
    connect(but_rew, &QPushButton::clicked, this, &Start_window::but_rew_Click);
    connect(but_stop, &QPushButton::clicked, this, &Start_window::but_stop_Click);

    VisibleMenu(false);
}

void Start_window::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!loaded_) {
        center_on_screen(this);
        Start_window_Load();
    }
}

// ---- Start-up and shell -------------------------------------------------------------------

void Start_window::Start_window_Load() {
    loaded_ = true;
    form_div->exec();
    Select_dev = form_div->return_name_dev();
    name_dev_work->setText(Select_dev);
    name_dev_work->adjustSize();

    const QStringList ports = list_ports();
    if (ports.isEmpty()) {
        // Connect stays hidden until a port appears in the list (it is read again on opening).
        message(QStringLiteral("Не найден COM порт"));
        btnConnect->hide();
    }
    fill_panel_lists(ports, all_groups);
}

void Start_window::btnConnect_Click() {
    commit_pending_edit();
    if (connected()) {
        set_connected(false);
        VisibleMenu(false);
        timer1.stop();
        close_line();
        return;
    }
    // Connected from here on: the read that follows is the connection's first exchange.
    set_connected(true);
    open_progress(false);
    whole_set_job_ = session.connect(
        panel_line(), inverter.param_QMR, this,
        [this](ReadResult result) {
            close_progress();
            if (!result.done()) {
                // Half a set is no base for editing: back to the panel, the port closed.
                set_connected(false);
                VisibleMenu(false);
                if (result.cancelled())
                    say_cancelled();
                else
                    message(QStringLiteral("Ошибка"), result.error);
                return;
            }
            take_records(std::move(result.records));
            display_param_new(cbParameters->currentText());
            display_online_mon();
            show_line(result.line);
            VisibleMenu(true);
            failed_polls = 0;
            timer1.start();
        },
        progress_hooks());
}

void Start_window::set_connected(bool connected) {
    connected_ = connected;
    btnConnect->setText(connected ? disconnect_caption : connect_caption);
}

void Start_window::VisibleMenu(bool connect) {
    show_connected(connect);
    if (!connect)
        compare_win->close(); // its drive values would go stale
}

void Start_window::close_line() {
    session.close();
}

void Start_window::enter_disconnected() {
    timer1.stop();
    close_line();
    set_connected(false);
    VisibleMenu(false);
    // Hiding the grid commits an open editor; the next connect resets every edit anyway.
    pending_edit_.reset();
}

void Start_window::refresh_ports() {
    if (connected())
        return;
    const QString selected = cbPort->currentText();
    const QStringList ports = list_ports();
    cbPort->clear();
    cbPort->addItems(ports);
    cbPort->setCurrentIndex(std::max(0, int(ports.indexOf(selected))));
    btnConnect->setVisible(!ports.isEmpty());
}

void Start_window::select_dev_ToolStripMenuItem_Click() {
    form_div->exec();
    Select_dev = form_div->return_name_dev();
    name_dev_work->setText(Select_dev);
    name_dev_work->adjustSize();
}

void Start_window::выходToolStripMenuItem_Click() {
    close();
}

void Start_window::about_win_Click() {
    form_win->exec();
}

void Start_window::search_drive_Click() {
    if (connected())
        return;
    DriveSearchWindow search(session, cbPort->currentText(),
                             panel_setting(cbBoud->currentText().toInt(), cbParity->currentText(),
                                           cbStopbit->currentText()),
                             idModbus->value(), this);
    search.start();
    if (search.exec() == QDialog::Accepted && search.chosen())
        connect_to_found(*search.chosen());
}

void Start_window::connect_to_found(const DriveFound& found) {
    if (connected())
        return;
    show_found(found);
    btnConnect->click();
}

template <typename Modal> auto Start_window::with_polling_paused(Modal&& modal) {
    const bool polling = timer1.isActive();
    timer1.stop();
    const auto restart = qScopeGuard([&] {
        if (polling && connected())
            timer1.start();
    });
    return modal();
}

void Start_window::message(const QString& text, const QString& detail) {
    with_polling_paused([&] { prompts.message(text, detail); });
}

void Start_window::say_cancelled() {
    message(QStringLiteral("Операция отменена"));
}

LineSettings Start_window::panel_line() const {
    return panel_line_settings(cbPort->currentText(), idModbus->value(),
                               cbBoud->currentText().toInt(), cbParity->currentText(),
                               cbStopbit->currentText());
}

void Start_window::open_progress(bool writing) {
    progress_window_ =
        writing ? std::make_unique<load_windows>(1) : std::make_unique<load_windows>();
    connect(progress_window_.get(), &load_windows::cancel_requested, this,
            [this] { whole_set_job_.cancel(); });
    // The window repaints but takes no input until the job is back; it can still be closed.
    setEnabled(false);
    progress_window_->show();
    progress_window_->activateWindow();
    session.set_single_reads(single_reads_item->isChecked());
}

Progress Start_window::progress_hooks() {
    return {[this] {
                if (progress_window_)
                    progress_window_->change();
            },
            [this] {
                if (progress_window_)
                    progress_window_->reset_val();
            }};
}

void Start_window::take_records(ParamRecords records) {
    inverter.param_QMR = std::move(records);
}

void Start_window::close_progress() {
    progress_window_.reset();
    setEnabled(true);
}

void Start_window::commit_pending_edit() {
    // Kept while a whole-set exchange has the model; the next action checks it.
    if (!pending_edit_ || progress_window_)
        return;
    const PendingEdit edit = *std::exchange(pending_edit_, std::nullopt);
    const int row = grid_model_.row_of(edit.code);
    if (row < 0)
        return; // no longer shown
    tab_chang_par_1(row, edit.column, edit.text);
    dgRegister_CellValidated(row, edit.column);
}

void Start_window::closeEvent(QCloseEvent* event) {
    // An edit left open when the window closes is dropped, not checked after the window is gone.
    closing_ = true;
    pending_edit_.reset();
    // An exchange under way stops after its request in flight; nothing more goes to the drive.
    timer1.stop();
    session.stop();
    close_progress();
    QWidget::closeEvent(event);
}

QStringList Start_window::shown_codes(const QString& group) {
    if (group != all_groups && group.size() < 2)
        return {};
    const QChar letter = group == all_groups ? QChar() : group.at(1);
    QStringList codes = codes_shown(inverter.return_name_param(), code_slots_shown, letter,
                                    {search_box->text(), changed_only_box->isChecked()},
                                    inverter.param_QMR, inverter.param_dis);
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
    const QString code = grid_model_.code_at(row);
    if (column != ParamTableModel::Edited || !inverter.param_QMR.contains(code))
        return;
    if (proposed == u"-")
        return;
    const CheckedValue checked =
        check_typed_value(proposed, inverter.return_dict_array(code), QLocale());
    switch (checked.verdict) {
    case ValueVerdict::Invalid:
        message(QStringLiteral("Некорректные данные"));
        return;
    case ValueVerdict::OutOfRange:
        message(QStringLiteral("Число вне диапазона"));
        return;
    case ValueVerdict::Accept:
        break;
    }
    inverter.write_param_file(code, checked.raw);
}

void Start_window::dgRegister_CellValidated(int row, int column) {
    const QString code = grid_model_.code_at(row);
    if (column != ParamTableModel::Edited || !inverter.param_QMR.contains(code))
        return;
    inverter.change_anothe_param();
    grid_model_.edit_settled(row);
}

// ---- Actions on the whole parameter set ---------------------------------------------------

void Start_window::download_param_Click() {
    commit_pending_edit();
    timer1.stop();
    open_progress(false);
    whole_set_job_ = session.readAll(
        inverter.param_QMR, this,
        [this](ReadResult result) {
            close_progress();
            // What was read keeps its new value, also when the read stopped.
            take_records(std::move(result.records));
            if (result.failed()) {
                enter_disconnected();
                message(QStringLiteral("Ошибка чтения"), result.error);
                return;
            }
            show_line(result.line);
            finish_read();
            if (result.cancelled())
                say_cancelled(); // the line stays open
        },
        progress_hooks());
}

void Start_window::finish_read() {
    display_param_new(cbParameters->currentText());
    failed_polls = 0;
    timer1.start();
}

void Start_window::read_back(DriveSession::ReadBack after) {
    open_progress(false);
    whole_set_job_ = session.readBack(
        after, inverter.param_QMR, this,
        [this](ReadResult result) {
            close_progress();
            take_records(std::move(result.records));
            if (result.failed()) {
                // Every attempt failed; the session has closed the line.
                enter_disconnected();
                message(QStringLiteral("Ошибка чтения"), result.error);
                return;
            }
            finish_read();
            if (result.cancelled())
                say_cancelled();
        },
        progress_hooks());
}

void Start_window::bn_wtire_param_Click() {
    commit_pending_edit();
    timer1.stop();
    open_progress(true);
    whole_set_job_ = session.writeChanged(
        inverter.param_QMR, this,
        [this](WriteResult result) {
            // The write's own failures are told over its progress window, as it ends.
            for (const auto& [text, detail] : result.reports)
                message(text, detail);
            close_progress();
            take_records(std::move(result.records));
            // The drive may have moved to other line settings, also when the write stopped.
            show_line(result.line);
            switch (result.outcome) {
            case JobOutcome::Done:
                // The drive stopped answering: its box above says what it holds, and reading
                // the whole set back would only keep the engineer waiting for another failure.
                if (result.written.line_lost) {
                    enter_disconnected();
                    return;
                }
                read_back(DriveSession::ReadBack::AfterWrite);
                return;
            case JobOutcome::Cancelled:
                // Nothing is read back: the engineer stopped the exchange. Written values that
                // were read back already show.
                finish_read();
                say_cancelled();
                return;
            case JobOutcome::Failed:
                // The line could not be reopened at the new settings.
                enter_disconnected();
                message(
                    QStringLiteral("Ошибка записи"),
                    (QStringList{result.error} + write_outcome_lines(result.written)).join(u'\n'));
                return;
            }
        },
        progress_hooks());
}

void Start_window::rst_zavod_Click() {
    commit_pending_edit();
    timer1.stop();
    // The reset wipes the drive's whole configuration; there is no way back.
    if (!prompts.confirm(QStringLiteral("Сбросить все параметры ПЧ до заводских настроек?"))) {
        timer1.start();
        return;
    }
    open_progress(false);
    whole_set_job_ = session.factoryReset(this, [this](JobResult result) {
        close_progress();
        show_line(result.line);
        switch (result.outcome) {
        case JobOutcome::Done:
            message(QStringLiteral("Все парметры сброшены до заводских..."));
            break;
        case JobOutcome::Cancelled:
            finish_read();
            say_cancelled();
            return;
        case JobOutcome::Failed:
            message(QStringLiteral("Ошибка сброса"), result.error);
            break;
        }
        read_back(DriveSession::ReadBack::AfterReset);
    });
}

// ---- Configuration file -------------------------------------------------------------------

void Start_window::but_write_config_Click() {
    commit_pending_edit();
    const QString name = with_polling_paused(
        [&] { return prompts.save_file_name(csv_filter, QStringLiteral("QMR_param")); });
    if (name.isEmpty())
        return;
    const QString error = save_atomically(name, [&](QIODevice& out, QString* reason) {
        return write_config(out, inverter.return_name_param(), inverter.param_QMR, reason);
    });
    if (!error.isEmpty())
        message(QStringLiteral("Ошибка записи файла"), error);
}

void Start_window::but_read_csv_Click() {
    import_config_file(
        [&] { return with_polling_paused([&] { return prompts.open_file_name(csv_filter); }); });
}

void Start_window::import_config_file(const std::function<QString()>& choose_file) {
    commit_pending_edit();
    // The limits follow the values again whatever comes of it, as after an import.
    inverter.read_new_file();
    inverter.change_anothe_param();
    const QString name = choose_file();
    if (name.isEmpty())
        return;
    QFile file;
    if (const QString error = open_regular_file(file, name); !error.isEmpty()) {
        message(QStringLiteral("Ошибка чтения файла"), error);
        return;
    }
    const ConfigImportResult result = load_config(file, inverter.param_QMR);
    if (result.read_error) {
        message(QStringLiteral("Ошибка чтения файла"), result.error);
        return;
    }
    message(import_summary(result.differing, result.bad_lines, result.bad_count));
    display_param_new(cbParameters->currentText());
}

// ---- Online monitor -----------------------------------------------------------------------

void Start_window::timer1_Tick() {
    // A tick while the line is busy is skipped, never queued behind the exchange.
    if (!line_busy())
        update_online();
}

void Start_window::update_online() {
    session.poll(this, [this](PollResult result) {
        // A poll that comes back after a disconnect or behind a whole-set job tells nothing
        // about the present line.
        if (result.stale || !connected() || progress_window_)
            return;
        if (result.done())
            show_online(result.live);
        else
            poll_failed(result);
    });
}

void Start_window::poll_failed(const PollResult& result) {
    emit live_sample(QDateTime::currentMSecsSinceEpoch(), false, {});
    show_poll_failure();
    failed_polls = result.failed_in_row;
    if (!result.lost)
        return;
    // The drive has been silent for several polls in a row: stop asking and say so once.
    failed_polls = 0;
    enter_disconnected();
    message(QStringLiteral("Нет связи с ПЧ"), result.error);
}

void Start_window::show_online(const std::array<float, 7>& live) {
    failed_polls = 0;
    emit live_sample(QDateTime::currentMSecsSinceEpoch(), true, live);

    const int status = int(live[0]);
    const DriveState state = drive_state(status);
    QStringList values;
    for (std::size_t i = 1; i <= 6; ++i)
        values << live_value_text(live[i]);
    // The command of the state the drive is in already is not offered; waiting is stopped.
    show_live_values(status_text(status), values, state != DriveState::Forward,
                     state != DriveState::Reverse,
                     state == DriveState::Forward || state == DriveState::Reverse);
}

// ---- Watching and comparing ---------------------------------------------------------------

namespace {

void bring_to_front(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

void Start_window::trend_item_Click() {
    bring_to_front(trend_win);
}

void Start_window::log_item_Click() {
    bring_to_front(log_win);
}

void Start_window::compare_item_Click() {
    commit_pending_edit();
    const QString name = with_polling_paused([&] { return prompts.open_file_name(csv_filter); });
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

void Start_window::send_command(quint16 command) {
    commit_pending_edit();
    session.run(command, this, [this](JobResult result) {
        if (!result.done())
            message(QStringLiteral("Команда не выполнена: нет связи с ПЧ"), result.error);
    });
}

void Start_window::but_frw_Click() {
    send_command(1);
}
void Start_window::but_rew_Click() {
    send_command(2);
}
void Start_window::but_stop_Click() {
    send_command(6);
}
