#include "PlantWindow.h"

#include "model/PlantSnapshot.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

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

PlantWindow::~PlantWindow() = default;

void PlantWindow::choose_file() {
    const QString path = prompts_.open_file_name(QStringLiteral("Инвентарь установки (*.json)"));
    if (!path.isEmpty())
        open_inventory(path);
}

bool PlantWindow::open_inventory(const QString& path) {
    if (running())
        return false;
    PlantInventoryLoad load = read_plant_inventory(path, known_drive_series());
    if (!load.ok()) {
        prompts_.message(QStringLiteral("Инвентарь не открыт: в файле есть ошибки."),
                         load.errors.join(u'\n'));
        return false;
    }
    path_ = path;
    inventory_ = std::move(load.inventory);
    file_label->setText(QDir::toNativeSeparators(path));
    summary->clear();
    show_inventory();
    update_buttons();
    return true;
}

void PlantWindow::show_inventory() {
    table->setRowCount(0);
    for (QProgressBar* bar : line_bars)
        delete bar;
    line_bars.clear();
    if (!inventory_)
        return;
    const auto latest = latest_snapshot_by_tag(default_snapshots_dir(path_));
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

void PlantWindow::start_backup() {
    if (!inventory_ || running())
        return;
    show_inventory();
    summary->setText(QStringLiteral("Резервное копирование…"));
    backup_ = std::make_unique<PlantBackup>(*inventory_, QFileInfo(path_).absolutePath(),
                                            default_snapshots_dir(path_), drive_set_for);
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

void PlantWindow::cancel_backup() {
    if (backup_)
        backup_->stop();
    cancel_button->setEnabled(false);
}

void PlantWindow::show_result(const PlantBackupResult& result) {
    for (int row = 0; row < table->rowCount() && std::size_t(row) < result.drives.size(); ++row) {
        const PlantDriveResult& r = result.drives[std::size_t(row)];
        table->item(row, Result)->setText(result_text(r));
        table->item(row, Result)->setToolTip(result_text(r));
        table->item(row, Result)->setForeground(r.state == PlantDriveResult::State::Read
                                                    ? palette().text()
                                                    : QBrush(Qt::red));
        if (r.state == PlantDriveResult::State::Read && !result.snapshot.isEmpty())
            table->item(row, LastBackup)->setText(PlantSnapshot::time_text(result.snapshot));
    }
    table->resizeColumnsToContents();
    const auto read = std::count_if(result.drives.begin(), result.drives.end(), [](const auto& r) {
        return r.state == PlantDriveResult::State::Read;
    });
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
    open_button->setEnabled(!running());
    backup_button->setEnabled(inventory_ && !running());
    cancel_button->setEnabled(running());
}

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
