/*
 * A separate top-level window that reads a configuration file, compares it with the model's
 * parameter values and lists the differing parameters in a read-only four-column table.
 * compare_file fills the labels and the table and remembers the path. load_Click passes that path
 * to the callback supplied by the owner, so this window never changes the model itself.
 */
#include "CompareWindow.h"

#include "dialogs/DesignFont.h"
#include "dialogs/DialogImages.h"
#include "model/files/ConfigCompare.h"
#include "model/base/InputFile.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Enabled and selectable but not editable, so text can be selected without changing the cell.
QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

} // namespace

// The Qt::Window flag gives the widget its own window even with a parent.
CompareWindow::CompareWindow(QMR_data& model, Prompts& prompts,
                             std::function<void(const QString& path)> import_file, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model), prompts_(prompts),
      import_file_(std::move(import_file)) {
    setWindowTitle(QStringLiteral("Сравнение с файлом"));
    setWindowIcon(program_icon());
    setFont(design_font(8.25));
    resize(design_size(760, 480));

    file_label = new QLabel(this);
    file_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary_label = new QLabel(this);
    summary_label->setWordWrap(true);
    summary_label->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // The table starts with no rows; compare_file fills them.
    table = new QTableWidget(0, 4, this);
    table->setHorizontalHeaderLabels({QStringLiteral("Код"), QStringLiteral("Описание"),
                                      QStringLiteral("Из ПЧ"), QStringLiteral("Из файла")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(true);
    // The description column stretches, and the other three get fixed widths scaled by
    // design_size.
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table->setColumnWidth(0, design_size(60, 0).width());
    table->setColumnWidth(2, design_size(90, 0).width());
    table->setColumnWidth(3, design_size(90, 0).width());

    load_button = new QPushButton(QStringLiteral("Загрузить в изменённые"), this);
    close_button = new QPushButton(QStringLiteral("Закрыть"), this);
    connect(load_button, &QPushButton::clicked, this, &CompareWindow::load_Click);
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(load_button);
    buttons->addStretch();
    buttons->addWidget(close_button);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(file_label);
    layout->addWidget(summary_label);
    layout->addWidget(table, 1);
    layout->addLayout(buttons);
}

// Each of the three failures shows its message and returns before anything is changed, so the
// previous comparison and path_ stay as they were.
bool CompareWindow::compare_file(const QString& path) {
    QFile file;
    if (const QString error = open_config_file(file, path); !error.isEmpty()) {
        prompts_.message(QStringLiteral("Ошибка чтения файла"), error);
        return false;
    }
    const ConfigComparison result = compare_config(file, model_.param_QMR, model_.param_dis,
                                                   model_.return_name_param(), QLocale());
    if (result.import.read_error) {
        prompts_.message(QStringLiteral("Ошибка чтения файла"), result.import.error);
        return false;
    }
    // An empty, binary or otherwise foreign file would compare as "nothing differs".
    if (result.import.config_lines == 0) {
        prompts_.message(QStringLiteral("Ошибка чтения файла"), no_config_lines_text());
        return false;
    }
    // The path is stored only after a successful comparison, so loading always imports the file
    // whose differences are shown.
    path_ = path;
    file_label->setText(QStringLiteral("Файл: ") + QDir::toNativeSeparators(path));
    // The bad lines were not compared: they are named as such, not counted among the equal.
    const ConfigImportResult& import = result.import;
    summary_label->setText(QStringLiteral("Отличаются от ПЧ: %1. ").arg(result.differences.size()) +
                           (import.bad_count == 0
                                ? QStringLiteral("Некорректных строк в файле: 0")
                                : QStringLiteral("Не сравнены некорректные строки файла: ") +
                                      bad_line_list(import.bad_lines, import.bad_count)));
    // Clearing to zero rows first drops the previous items before the new rows are sized.
    table->setRowCount(0);
    table->setRowCount(int(result.differences.size()));
    int row = 0;
    for (const ConfigDifference& d : result.differences) {
        table->setItem(row, 0, cell(d.code));
        table->setItem(row, 1, cell(d.description));
        table->setItem(row, 2, cell(d.drive_text));
        table->setItem(row, 3, cell(d.file_text));
        ++row;
    }
    table->resizeRowsToContents();
    load_button->setEnabled(true);
    return true;
}

// Does nothing before the first successful comparison, since path_ is still empty.
void CompareWindow::load_Click() {
    if (!path_.isEmpty())
        import_file_(path_);
}
