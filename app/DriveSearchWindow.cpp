/*
 * Runs drive searches through the session as cancellable jobs and lists each answering setting and
 * address as a row of the table. start() and search_all_addresses() both go through run(), which
 * raises a run counter so that progress, finds and results of a search that was cancelled or
 * replaced are dropped. finish() keeps, for the full search, the count of planned tries made so
 * far, and go_on() resumes from there through the plan's start_at. found_ and the table rows share
 * their index, which selected_drive() uses to map a selected row back to its find.
 */
#include "DriveSearchWindow.h"

#include "dialogs/DesignFont.h"
#include "modbus/PortAddress.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// ColumnCount sizes the table, so any new column goes before it.
enum Column { Port, Speed, Format, Address, CommParams, Answer, ColumnCount };

// Items can be selected but not edited, so a row can only be picked for connecting.
QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

} // namespace

DriveSearchWindow::DriveSearchWindow(DriveSession& session, const QString& port,
                                     const SearchSetting& panel, int panel_address, QWidget* parent,
                                     Mode mode)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      panel_(panel), mode_(mode), session_(session) {
    // The full search builds its own plan over every setting. The pass takes the port's pass
    // settings and addresses built from the panel's address.
    if (mode == Mode::Full) {
        plan = full_search_plan(port, panel_address, true);
    } else {
        plan.port = port;
        plan.settings = pass_settings(port);
        plan.addresses = pass_addresses(panel_address);
    }
    plan.fallback = panel;

    setWindowTitle(mode == Mode::Full ? QStringLiteral("Полный поиск")
                                      : QStringLiteral("Поиск ПЧ"));
    setFont(design_font(8.25));
    resize(design_size(720, 400));

    auto* port_label = new QLabel(QStringLiteral("Порт: %1").arg(port), this);
    list = new QTableWidget(0, ColumnCount, this);
    list->setHorizontalHeaderLabels({QStringLiteral("Порт"), QStringLiteral("Скорость"),
                                     QStringLiteral("Формат"), QStringLiteral("Адрес"),
                                     QStringLiteral("PD00, PD01, PD02"), QStringLiteral("Ответ")});
    list->verticalHeader()->hide();
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    list->horizontalHeader()->setStretchLastSection(true);
    progress = new QProgressBar(this);
    status = new QLabel(this);
    status->setWordWrap(true);
    tried = new QLabel(this);
    tried->setWordWrap(true);
    // The tried line is shown only by finish(): after a search that finds nothing, or after any
    // full search that ends without error.
    tried->hide();

    all_addresses_button = new QPushButton(QStringLiteral("Искать все адреса"), this);
    all_addresses_button->setVisible(mode == Mode::Pass);
    go_on_button = new QPushButton(QStringLiteral("Искать дальше"), this);
    go_on_button->setVisible(mode == Mode::Full);
    connect_button = new QPushButton(QStringLiteral("Подключиться"), this);
    cancel_button = new QPushButton(QStringLiteral("Отмена"), this);
    close_button = new QPushButton(QStringLiteral("Закрыть"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(all_addresses_button);
    buttons->addWidget(go_on_button);
    buttons->addStretch();
    buttons->addWidget(connect_button);
    buttons->addWidget(cancel_button);
    buttons->addWidget(close_button);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(port_label);
    layout->addWidget(list, 1);
    layout->addWidget(progress);
    layout->addWidget(status);
    layout->addWidget(tried);
    layout->addLayout(buttons);

    connect(all_addresses_button, &QPushButton::clicked, this,
            &DriveSearchWindow::search_all_addresses);
    connect(go_on_button, &QPushButton::clicked, this, &DriveSearchWindow::go_on);
    connect(connect_button, &QPushButton::clicked, this, &DriveSearchWindow::connect_selected);
    connect(cancel_button, &QPushButton::clicked, this, &DriveSearchWindow::cancel);
    connect(close_button, &QPushButton::clicked, this, &DriveSearchWindow::reject);
    connect(list, &QTableWidget::itemSelectionChanged, this, &DriveSearchWindow::update_buttons);
    connect(list, &QTableWidget::cellDoubleClicked, this, &DriveSearchWindow::connect_selected);
    // Nothing runs and nothing is selected yet, so cancel and connect start disabled and "Искать
    // дальше" stays off until a full search stops early.
    update_buttons();
}

DriveSearchWindow::~DriveSearchWindow() {
    // A search still running ends at its next try; what it finds then reaches nobody.
    if (running_)
        job_.cancel();
}

// Each run resumes after the tries already made. tries_done_ stays 0 in the pass and before the
// first full run ends. Example: a full run that stopped after 37 tries restarts with start_at 37.
void DriveSearchWindow::start() {
    SearchPlan searched = plan;
    searched.start_at = tries_done_;
    // The plan is captured by value, so the search works on its own copy. A network port gets an
    // address-only tried text because a gateway has no speed or format of ours.
    run([searched](DriveSearch& search) { return search.run(searched); },
        is_network_port(searched.port) ? network_tried_text(searched.addresses)
                                       : tried_text(searched.settings, searched.addresses));
}

// Only a full search that stopped early can be resumed; otherwise the click does nothing.
void DriveSearchWindow::go_on() {
    if (running_ || !stopped_early_)
        return;
    start();
}

void DriveSearchWindow::search_all_addresses() {
    if (running_)
        return;
    // Where something answered; with no answer at all, at the panel's setting.
    std::vector<SearchSetting> settings;
    // Each setting is listed once, even when several addresses answered at it.
    for (const DriveFound& f : found_)
        if (std::find(settings.begin(), settings.end(), f.setting) == settings.end())
            settings.push_back(f.setting);
    if (settings.empty())
        settings.push_back(panel_);
    // Every address is used here only for the text that says what was tried.
    const std::vector<int> every = all_drive_addresses();
    const QString port = plan.port;
    const std::vector<int> skip = plan.addresses; // tried at these settings by the pass
    run([port, settings,
         skip](DriveSearch& search) { return search.run_all_addresses(port, settings, skip); },
        is_network_port(port) ? network_tried_text(every) : tried_text(settings, every));
}

// The window turns to the running state before the job starts, so the buttons change at once.
void DriveSearchWindow::run(DriveSession::SearchRun search, const QString& what_tried) {
    running_ = true;
    tried->hide();
    progress->setValue(0);
    status->setText(QStringLiteral("Поиск…"));
    update_buttons();
    // What a search cancelled here still reports on its way out belongs to no search shown.
    const int run = ++runs_;
    // Every callback checks its run number against runs_ before it touches the window. Example:
    // the first search is run 1; a cancel raises runs_ to 2, so a late result of run 1 is dropped.
    job_ = session_.search(
        std::move(search), this,
        [this, run, what_tried](SearchResult result) {
            if (run == runs_)
                finish(result.found, result.failed() ? result.error : QString(), what_tried);
        },
        [this, run](const SearchProgress& p) {
            if (run == runs_)
                show_progress(p);
        },
        [this, run](const DriveFound& f) {
            if (run == runs_)
                add_found(f);
        });
}

void DriveSearchWindow::show_progress(const SearchProgress& p) {
    // The range is at least 1, so a total of 0 still gives the bar a usable range.
    progress->setRange(0, std::max(p.total, 1));
    progress->setValue(p.done);
    // Once every try is done, the status line is left for finish() to set.
    if (p.done >= p.total)
        return;
    // Tries are counted from 1: with 3 of 10 done, the line reads "Попытка 4 из 10".
    QString text = is_network_port(plan.port) ? QStringLiteral("Попытка %1 из %2: адрес %3")
                                                    .arg(p.done + 1)
                                                    .arg(p.total)
                                                    .arg(p.address)
                                              : QStringLiteral("Попытка %1 из %2: %3, адрес %4")
                                                    .arg(p.done + 1)
                                                    .arg(p.total)
                                                    .arg(setting_text(p.setting))
                                                    .arg(p.address);
    // Only the full search shows the time left.
    if (mode_ == Mode::Full)
        text += QStringLiteral(" · осталось %1").arg(time_left_text(p.left_ms));
    status->setText(text);
}

void DriveSearchWindow::add_found(const DriveFound& found) {
    // A later search over all addresses meets the pass's finds again.
    for (const DriveFound& f : found_)
        if (f.setting == found.setting && f.address == found.address)
            return;
    // found_ and the rows grow together, so row n always shows found_[n].
    found_.push_back(found);
    const int row = list->rowCount();
    list->insertRow(row);
    list->setItem(row, Port, cell(found.port));
    // A gateway's serial side is set on the gateway: no speed or format of ours.
    const bool network = is_network_port(found.port);
    list->setItem(
        row, Speed,
        cell(network ? QStringLiteral("—") : QStringLiteral("%1 бит/с").arg(found.setting.baud)));
    list->setItem(row, Format,
                  cell(network ? QStringLiteral("—")
                               : parity_panel_text(found.setting.parity) + QStringLiteral(", ") +
                                     stop_bits_panel_text(found.setting.stop_bits)));
    list->setItem(row, Address, cell(QStringLiteral("адрес %1").arg(found.address)));
    // The PD00–PD02 column stays empty when the find holds no values for it.
    list->setItem(row, CommParams,
                  cell(found.pd ? QStringLiteral("%1, %2, %3")
                                      .arg((*found.pd)[0])
                                      .arg((*found.pd)[1])
                                      .arg((*found.pd)[2])
                                : QString()));
    // A find that is not a drive shows its cause. Such a row can be selected, but it cannot be
    // connected.
    list->setItem(row, Answer, cell(found.is_drive() ? QStringLiteral("ПЧ") : found.cause));
    // A new drive is selected unless a drive row is already selected. The engineer's pick, or the
    // first drive found, therefore keeps the selection.
    if (found.is_drive() && !selected_drive())
        list->selectRow(row);
}

void DriveSearchWindow::finish(const SearchOutcome& outcome, const QString& error,
                               const QString& what_tried) {
    running_ = false;
    if (mode_ == Mode::Full) {
        // Tries add up over the runs of a full search, so go_on() resumes after all of them.
        tries_done_ += outcome.tries;
        const int planned = int(plan.settings.size() * plan.addresses.size());
        // Stopped early means the run ended on its own, without error or cancel, before settings ×
        // addresses tries were done. Example: 4 settings × 3 addresses plan 12 tries; ending after
        // 5 sets it true.
        stopped_early_ = error.isEmpty() && !outcome.cancelled && tries_done_ < planned;
    }
    // An error outranks a cancel, and a cancel outranks the found count.
    if (!error.isEmpty()) {
        status->setText(error);
    } else if (outcome.cancelled) {
        status->setText(QStringLiteral("Поиск отменён"));
    } else if (found_.empty()) {
        status->setText(QStringLiteral("ПЧ не найден"));
        tried->setText(what_tried);
        tried->show();
    } else {
        status->setText(QStringLiteral("Найдено: %1").arg(found_.size()));
    }
    if (mode_ == Mode::Full && error.isEmpty()) {
        // The full search says how long it took, beside the line's own floor.
        tried->setText(found_.empty() ? what_tried + u' ' + sweep_time_text(outcome)
                                      : sweep_time_text(outcome));
        tried->show();
    }
    update_buttons();
}

void DriveSearchWindow::cancel() {
    if (!running_)
        return;
    // The try in flight may finish on the line; no further try is sent, and the window is done
    // with this search now.
    job_.cancel();
    // Raising runs_ drops whatever the cancelled job still posts. The window finishes it here
    // itself, with no error and no tried text.
    ++runs_;
    SearchOutcome cancelled;
    cancelled.cancelled = true;
    finish(cancelled, {}, {});
}

void DriveSearchWindow::reject() {
    // The line's thread drops the search at its next try, within half a second, before it
    // runs anything posted after it.
    cancel();
    QDialog::reject();
}

// Only the first selected item counts; with single-row selection, every selected item lies in one
// row. The row indexes found_ directly, and a row that is not a drive gives nothing.
std::optional<DriveFound> DriveSearchWindow::selected_drive() const {
    const QList<QTableWidgetItem*> items = list->selectedItems();
    if (items.isEmpty())
        return std::nullopt;
    const DriveFound& f = found_.at(std::size_t(items.first()->row()));
    return f.is_drive() ? std::optional<DriveFound>(f) : std::nullopt;
}

// Connecting waits until the search has ended; a double-click during a search is ignored.
void DriveSearchWindow::connect_selected() {
    if (running_)
        return;
    chosen_ = selected_drive();
    // Without a drive selected, the window stays open.
    if (chosen_)
        accept();
}

// The close button is never disabled.
void DriveSearchWindow::update_buttons() {
    cancel_button->setEnabled(running_);
    all_addresses_button->setEnabled(!running_);
    go_on_button->setEnabled(!running_ && stopped_early_);
    connect_button->setEnabled(!running_ && selected_drive().has_value());
}
