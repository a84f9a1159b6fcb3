/*
 * Shows a plant inventory and backs up every drive in it. The inventory is read on a pool thread,
 * and its drives are listed one row per drive, line by line, with the time of each tag's latest
 * snapshot. A `PlantBackup` run fills one progress bar per line and reports through `finished`
 * into `show_result()`. `show_result()` and `choose_row()` map rows to drives by the same
 * line-then-drive order `show_inventory()` uses. Loading and running are kept apart by the guards
 * and by `update_buttons()`. A double click emits the chosen drive's port, settings and address
 * for the main window.
 */
#include "PlantWindow.h"

#include "model/plant/PlantSnapshot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QThreadPool>
#include <QVBoxLayout>

#include <memory>

namespace {

// A Read drive with changed codes lists them separated by spaces; Stopped and any state the switch
// does not name fall to "не прочитан" with the reason.
QString result_text(const PlantDriveResult& r) {
    switch (r.state) {
    case PlantDriveResult::State::Read:
        if (r.changed && !r.changed->isEmpty())
            return QStringLiteral("прочитан; изменены: %1").arg(r.changed->join(u' '));
        return QStringLiteral("прочитан");
    case PlantDriveResult::State::Failed:
        return QStringLiteral("ошибка: ") + r.reason;
    case PlantDriveResult::State::Stopped:
        break;
    }
    return QStringLiteral("не прочитан: ") + r.reason;
}

} // namespace

// Every widget is parented to the dialog, which owns it. The header labels follow the column enum,
// since `show_result()` addresses Result and LastBackup by index. The final `update_buttons()`
// leaves only "Открыть" enabled, because there is no inventory yet.
PlantWindow::PlantWindow(Prompts& prompts, QWidget* parent) : QDialog(parent), prompts_(prompts) {
    setWindowTitle(QStringLiteral("Установка"));
    auto* layout = new QVBoxLayout(this);

    auto* file_row = new QHBoxLayout;
    open_button = new QPushButton(QStringLiteral("Открыть инвентарь…"), this);
    file_label = new QLabel(QStringLiteral("Инвентарь не открыт"), this);
    file_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    file_row->addWidget(open_button);
    file_row->addWidget(file_label, 1);
    layout->addLayout(file_row);

    table = new QTableWidget(0, ColumnCount, this);
    table->setHorizontalHeaderLabels({QStringLiteral("ПЧ"), QStringLiteral("Линия"),
                                      QStringLiteral("Адрес"), QStringLiteral("Серия"),
                                      QStringLiteral("Последняя копия"),
                                      QStringLiteral("Результат")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(Result, QHeaderView::Stretch);
    table->setToolTip(QStringLiteral("Двойной щелчок — подключиться к ПЧ в главном окне"));
    layout->addWidget(table, 1);

    // Holds the per-line progress bars that `show_inventory()` adds and removes.
    bars_layout_ = new QVBoxLayout;
    layout->addLayout(bars_layout_);
    summary = new QLabel(this);
    summary->setWordWrap(true);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(summary);

    auto* buttons = new QHBoxLayout;
    backup_button = new QPushButton(QStringLiteral("Резервное копирование всех"), this);
    cancel_button = new QPushButton(QStringLiteral("Отмена"), this);
    auto* close_button = new QPushButton(QStringLiteral("Закрыть"), this);
    buttons->addWidget(backup_button);
    buttons->addWidget(cancel_button);
    buttons->addStretch(1);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);

    connect(open_button, &QPushButton::clicked, this, &PlantWindow::choose_file);
    connect(backup_button, &QPushButton::clicked, this, &PlantWindow::start_backup);
    connect(cancel_button, &QPushButton::clicked, this, &PlantWindow::cancel_backup);
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    connect(table, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { choose_row(row); });
    resize(900, 500);
    update_buttons();
}

// What reading an inventory gave, made on a thread of the pool.
struct PlantWindow::Loaded {
    // `latest` maps each tag to what `PlantSnapshot::time_text` turns into the shown time; it
    // stays empty when the file has errors.
    PlantInventoryLoad load;
    std::map<QString, QString> latest;
};

PlantWindow::~PlantWindow() {
    // The run's lines are let go, each after its request in flight, on their own threads; what
    // they would still report goes nowhere.
    if (backup_)
        backup_->stop();
}

// A run under way is stopped before the dialog closes by Esc or `reject()`.
void PlantWindow::reject() {
    cancel_backup();
    QDialog::reject();
}

// An empty path means the engineer cancelled, and nothing changes.
void PlantWindow::choose_file() {
    const QString path = prompts_.open_file_name(QStringLiteral("Инвентарь установки (*.json)"));
    if (!path.isEmpty())
        open_inventory(path);
}

// Ignored during a run. `loading_` counts reads in flight and keeps the open and backup buttons
// off until they end. The result travels in a shared_ptr so the second lambda can copy it, and it
// is delivered on the application object's thread; the QPointer is checked there because the
// window may be gone by then.
void PlantWindow::open_inventory(const QString& path) {
    if (running())
        return;
    ++loading_;
    update_buttons();
    // The file and the snapshots' folder may be on a slow disk or a network share.
    QThreadPool::globalInstance()->start([guard = QPointer<PlantWindow>(this), path] {
        auto loaded = std::make_shared<Loaded>();
        loaded->load = read_plant_inventory(path, known_drive_series());
        if (loaded->load.ok())
            loaded->latest = latest_snapshot_by_tag(default_snapshots_dir(path));
        // Checked on the window's thread, where it can go.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, path, loaded] {
            if (guard)
                guard->loaded(path, *loaded);
        });
    });
}

// Only the read that brings `loading_` to zero is used. Example: open A, then B; if A ends first
// the count goes 2→1 and A is dropped, then B takes it 1→0 and is shown. A failed read keeps the
// previous inventory, shows the errors one per line and emits false.
void PlantWindow::loaded(const QString& path, const Loaded& loaded) {
    // An older read than the last one asked for is of no more use.
    if (--loading_ > 0 || running()) {
        update_buttons();
        return;
    }
    update_buttons();
    if (!loaded.load.ok()) {
        prompts_.message(QStringLiteral("Инвентарь не открыт: в файле есть ошибки."),
                         loaded.load.errors.join(u'\n'));
        emit inventory_loaded(false);
        return;
    }
    path_ = path;
    inventory_ = loaded.load.inventory;
    latest_ = loaded.latest;
    file_label->setText(QDir::toNativeSeparators(path));
    summary->clear();
    show_inventory();
    update_buttons();
    emit inventory_loaded(true);
}

// The tag comes from the drive at the line's port and unit; it is empty with no inventory or no
// drive there.
QString PlantWindow::tag_at(const LineSettings& line) const {
    if (!inventory_)
        return {};
    const PlantDrive* drive = inventory_->drive_at(line.port, line.unit);
    return drive ? drive->tag : QString();
}

// Rows are filled line by line, drive by drive, which is the order `show_result()` and
// `choose_row()` depend on; Result starts empty. A line with no drives gets a range of 0–1,
// because a 0–0 range would make QProgressBar show a busy indicator. The format reads, for
// example, "Line1: 3 из 5".
void PlantWindow::show_inventory() {
    table->setRowCount(0);
    for (QProgressBar* bar : line_bars)
        delete bar;
    line_bars.clear();
    if (!inventory_)
        return;
    const auto& latest = latest_;
    table->setRowCount(inventory_->drive_count());
    int row = 0;
    for (const PlantLine& line : inventory_->lines) {
        for (const PlantDrive& drive : line.drives) {
            const auto last = latest.find(drive.tag);
            const QStringList texts{drive.tag,
                                    line.name,
                                    QString::number(drive.address),
                                    drive.series,
                                    last == latest.end() ? QStringLiteral("нет")
                                                         : PlantSnapshot::time_text(last->second),
                                    QString()};
            for (int column = 0; column < ColumnCount; ++column)
                table->setItem(row, column, new QTableWidgetItem(texts[column]));
            ++row;
        }
        auto* bar = new QProgressBar(this);
        bar->setRange(0, std::max<int>(int(line.drives.size()), 1));
        bar->setValue(0);
        bar->setFormat(QStringLiteral("%1: %v из %m").arg(line.name));
        bars_layout_->addWidget(bar);
        line_bars.push_back(bar);
    }
    table->resizeColumnsToContents();
}

// `show_inventory()` first resets the bars and clears earlier results. The run is given the
// inventory's folder and its snapshots folder. If start fails, the error is copied before
// `backup_` is reset, since it comes from that object.
void PlantWindow::start_backup() {
    if (!inventory_ || running())
        return;
    show_inventory();
    summary->setText(QStringLiteral("Резервное копирование…"));
    backup_ = std::make_unique<PlantBackup>(*inventory_, QFileInfo(path_).absolutePath(),
                                            default_snapshots_dir(path_), drive_set_for);
    // The total is not needed, because each bar's maximum was set from the line's drive count;
    // out-of-range line indexes are ignored.
    connect(backup_.get(), &PlantBackup::line_progress, this, [this](int line, int done, int) {
        if (std::size_t(line) < line_bars.size())
            line_bars[std::size_t(line)]->setValue(done);
    });
    connect(backup_.get(), &PlantBackup::finished, this, &PlantWindow::show_result);
    if (!backup_->start()) {
        const QString error = backup_->error();
        backup_.reset();
        summary->clear();
        prompts_.message(QStringLiteral("Резервное копирование не начато."), error);
    }
    update_buttons();
}

// The button goes off at once so a second press does nothing more; `update_buttons()` sets it
// again from `running()`.
void PlantWindow::cancel_backup() {
    if (backup_)
        backup_->stop();
    cancel_button->setEnabled(false);
}

// Rows and results are paired by index, bounded by both counts. Read rows keep the palette's text
// colour and the rest turn red; a read with a snapshot also updates LastBackup and `latest_`, so a
// later `show_inventory()` shows it.
void PlantWindow::show_result(const PlantBackupResult& result) {
    for (int row = 0; row < table->rowCount() && std::size_t(row) < result.drives.size(); ++row) {
        const PlantDriveResult& r = result.drives[std::size_t(row)];
        table->item(row, Result)->setText(result_text(r));
        table->item(row, Result)->setToolTip(result_text(r));
        table->item(row, Result)->setForeground(r.state == PlantDriveResult::State::Read
                                                    ? palette().text()
                                                    : QBrush(Qt::red));
        if (r.state == PlantDriveResult::State::Read && !result.snapshot.isEmpty()) {
            table->item(row, LastBackup)->setText(PlantSnapshot::time_text(result.snapshot));
            latest_[r.tag] = result.snapshot;
        }
    }
    table->resizeColumnsToContents();
    const auto read = std::count_if(result.drives.begin(), result.drives.end(), [](const auto& r) {
        return r.state == PlantDriveResult::State::Read;
    });
    // For example, "Прочитано ПЧ: 3 из 5 (остановлено). Снимок: …", or the error when the snapshot
    // is not finished.
    QString text = QStringLiteral("Прочитано ПЧ: %1 из %2").arg(read).arg(result.drives.size());
    if (result.stopped)
        text += QStringLiteral(" (остановлено)");
    text += result.error.isEmpty()
                ? QStringLiteral(". Снимок: %1").arg(QDir::toNativeSeparators(result.snapshot))
                : QStringLiteral(". Снимок не завершён: %1").arg(result.error);
    summary->setText(text);
    // The run is over; it goes once this signal has returned.
    backup_.release()->deleteLater();
    update_buttons();
}

void PlantWindow::update_buttons() {
    open_button->setEnabled(!running() && !loading());
    backup_button->setEnabled(inventory_ && !running() && !loading());
    cancel_button->setEnabled(running());
}

// Walks the drives in `show_inventory()`'s order; `index++ == row` compares before incrementing,
// so row 0 is the first drive. The found drive carries the line's port and the baud, parity and
// stop bits of that line's settings for its address.
void PlantWindow::choose_row(int row) {
    if (!inventory_ || running())
        return;
    int index = 0;
    for (const PlantLine& line : inventory_->lines)
        for (const PlantDrive& drive : line.drives)
            if (index++ == row) {
                const LineSettings settings = line.settings(drive.address);
                DriveFound found;
                found.port = line.port;
                found.setting = {settings.baud, settings.parity, settings.stop_bits};
                found.address = drive.address;
                emit drive_chosen(found);
                return;
            }
}
