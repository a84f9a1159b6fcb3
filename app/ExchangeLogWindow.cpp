/*
 * Shows the shared exchange log as text, polling it every 250 ms while the window is visible.
 * fetch() asks the log only for entries after the last sequence it has seen, so each entry is
 * appended once. Pausing makes fetch() return early; resuming fetches at once everything recorded
 * in the meantime. Clearing empties both the log and the text.
 */
#include "ExchangeLogWindow.h"

#include "dialogs/DesignFont.h"
#include "dialogs/DialogImages.h"
#include "model/base/AtomicSave.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

ExchangeLogWindow::ExchangeLogWindow(std::shared_ptr<ExchangeLog> log, Prompts& prompts,
                                     QWidget* parent)
    : QWidget(parent, Qt::Window), log_(std::move(log)), prompts_(prompts) {
    setWindowTitle(QStringLiteral("Журнал обмена"));
    setWindowIcon(program_icon());
    setFont(design_font(8.25));
    resize(design_size(900, 480));

    text = new QPlainTextEdit(this);
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The text holds at most as many lines as the log's capacity; the oldest lines drop off the
    // top.
    text->setMaximumBlockCount(int(log_->capacity()));
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    copy_button = new QPushButton(QStringLiteral("Копировать"), this);
    save_button = new QPushButton(QStringLiteral("Сохранить…"), this);
    clear_button = new QPushButton(QStringLiteral("Очистить"), this);
    pause_button = new QPushButton(QStringLiteral("Пауза"), this);
    pause_button->setCheckable(true);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {copy_button, save_button, clear_button, pause_button})
        buttons->addWidget(b);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(text);

    connect(copy_button, &QPushButton::clicked, this, &ExchangeLogWindow::copy_Click);
    connect(save_button, &QPushButton::clicked, this, &ExchangeLogWindow::save_Click);
    connect(clear_button, &QPushButton::clicked, this, &ExchangeLogWindow::clear_Click);
    connect(pause_button, &QPushButton::clicked, this, &ExchangeLogWindow::pause_Click);
    // The timer runs only between show and hide.
    refresh.setInterval(250);
    connect(&refresh, &QTimer::timeout, this, &ExchangeLogWindow::fetch);
}

void ExchangeLogWindow::fetch() {
    if (pause_button->isChecked())
        return;
    const std::vector<ExchangeEntry> entries = log_->since(last_sequence_);
    if (entries.empty())
        return;
    // The newest sequence is remembered, so the next fetch asks only for later entries. A fetch
    // that returns nothing leaves it unchanged.
    last_sequence_ = entries.back().sequence;
    QStringList lines;
    lines.reserve(qsizetype(entries.size()));
    for (const ExchangeEntry& entry : entries)
        lines << exchange_text(entry);
    // Follows the newest entry unless the engineer has scrolled up to read an older one.
    QScrollBar* bar = text->verticalScrollBar();
    // This is checked before appending, because appending moves the maximum.
    const bool at_bottom = bar->value() == bar->maximum();
    text->appendPlainText(lines.join(u'\n'));
    if (at_bottom)
        bar->setValue(bar->maximum());
}

void ExchangeLogWindow::copy_Click() {
    QString selected = text->textCursor().selectedText();
    // The selection marks line ends with the paragraph separator.
    QGuiApplication::clipboard()->setText(selected.isEmpty()
                                              ? text->toPlainText()
                                              : selected.replace(QChar::ParagraphSeparator, u'\n'));
}

void ExchangeLogWindow::save_Click() {
    const QString name =
        prompts_.save_file_name(QStringLiteral("Текстовый файл|*.txt"), QStringLiteral("QMR_log"));
    if (name.isEmpty())
        return;
    QByteArray bytes = text->toPlainText().toUtf8();
    // Every line, the last one included, ends with CR LF, and an empty text is saved as an empty
    // file. Example: "a\nb" is written as "a\r\nb\r\n".
    if (!bytes.isEmpty())
        bytes = bytes.replace('\n', "\r\n") + "\r\n";
    // The returned text is empty on success and otherwise describes the write error.
    const QString error = save_atomically(name, bytes);
    if (!error.isEmpty())
        prompts_.message(QStringLiteral("Ошибка записи файла"), error);
}

void ExchangeLogWindow::clear_Click() {
    log_->clear();
    text->clear();
}

void ExchangeLogWindow::pause_Click() {
    pause_button->setText(pause_button->isChecked() ? QStringLiteral("Продолжить")
                                                    : QStringLiteral("Пауза"));
    // Resuming catches up at once instead of waiting for the next tick; while paused, fetch()
    // returns without reading.
    fetch();
}

void ExchangeLogWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fetch();
    // Fetching first means the window is not blank until the first tick.
    refresh.start();
}

void ExchangeLogWindow::hideEvent(QHideEvent* event) {
    // Nothing is polled while the window is hidden.
    refresh.stop();
    QWidget::hideEvent(event);
}
