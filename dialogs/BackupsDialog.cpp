/*
 * Shows a drive's backups and lets the engineer choose one to roll back to. The constructor builds
 * the table and buttons, then lists the backups on the global thread pool through
 * BackupChoices::list, handing the listing back through a QPromise that the dialog's
 * QFutureWatcher watches. show_list then fills the rows on the window's thread, picks a starting
 * row and emits list_ready. choices_ is shared by show_list, selection_changed and the accept
 * handler, which all index it by table row.
 */
#include "BackupsDialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QTableWidget>
#include <QThreadPool>
#include <QVBoxLayout>

#include <memory>

namespace {

// An invalid time shows a dash instead of an empty cell.
QString when_text(const QDateTime& when) {
    return when.isValid() ? when.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))
                          : QStringLiteral("—");
}

} // namespace

BackupsDialog::BackupsDialog(const BackupStore& store, const QString& port, int address,
                             const ParamRecords& drive, std::shared_ptr<const DriveSeries> series,
                             QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Резервные копии"));
    status_label = new QLabel(QStringLiteral("Чтение резервных копий…"), this);
    status_label->setWordWrap(true);
    table = new QTableWidget(0, 3, this);
    table->setHorizontalHeaderLabels({QStringLiteral("Дата и время"),
                                      QStringLiteral("Отличается значений"),
                                      QStringLiteral("Примечание")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    auto* buttons = new QDialogButtonBox(this);
    restore_button = buttons->addButton(QStringLiteral("Откатить…"), QDialogButtonBox::AcceptRole);
    cancel_button = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    // Stays off until the list is in and a row with values to write is selected.
    restore_button->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        const int row = table->currentRow();
        // Rechecks the row, since the buttons can be used while no row or an unreadable backup
        // (differing below zero) is current.
        if (row < 0 || row >= int(choices_.size()) || choices_[std::size_t(row)].differing < 0)
            return;
        chosen_ = choices_[std::size_t(row)].entry.path;
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(table, &QTableWidget::itemSelectionChanged, this, &BackupsDialog::selection_changed);
    // A double click goes through the button, so it does nothing on a row where the button is
    // disabled.
    connect(table, &QTableWidget::cellDoubleClicked, restore_button, &QPushButton::click);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_label);
    layout->addWidget(table, 1);
    layout->addWidget(buttons);
    resize(560, 420);

    // A hundred files on a slow disk must not hold the window up.
    connect(&watcher_, &QFutureWatcher<Listing>::finished, this,
            [this] { show_list(watcher_.result()); });
    // Shared, because both the pool job and the future need the promise; the job keeps it alive
    // even if the dialog closes first.
    auto promise = std::make_shared<QPromise<Listing>>();
    // The future is set before the job starts, so its finish cannot come before the watcher is
    // watching.
    watcher_.setFuture(promise->future());
    // The records point into their series: it stays while they are read, even past the dialog.
    QThreadPool::globalInstance()->start(
        [promise, port, address, drive, series = std::move(series), store] {
            promise->start();
            Listing listing;
            listing.first = BackupChoices::list(store, port, address, drive, &listing.second);
            promise->addResult(std::move(listing));
            promise->finish();
        });
}

void BackupsDialog::show_list(Listing listing) {
    choices_ = std::move(listing.first);
    listed_ = true;
    table->setRowCount(int(choices_.size()));
    // The first readable row that was not taken before a roll back; stays -1 when there is none,
    // leaving nothing selected.
    int first_write = -1;
    for (int r = 0; r < int(choices_.size()); ++r) {
        const BackupChoice& c = choices_[std::size_t(r)];
        const bool before_rollback = c.entry.kind == BackupStore::Kind::BeforeRollback;
        if (!before_rollback && c.differing >= 0 && first_write < 0)
            first_write = r;
        QString note = before_rollback ? QStringLiteral("перед откатом") : QString();
        // An unreadable backup's note replaces everything else, «перед откатом» included.
        if (c.differing < 0)
            note = QStringLiteral("не читается: %1").arg(c.error);
        else if (c.differing == 0)
            note += (note.isEmpty() ? QString() : QStringLiteral("; ")) +
                    QStringLiteral("совпадает с ПЧ");
        if (!c.elsewhere.isEmpty())
            note += (note.isEmpty() ? QString() : QStringLiteral("; ")) +
                    QStringLiteral("снята, когда ПЧ был: %1").arg(c.elsewhere);
        const QString cells[] = {
            when_text(c.entry.when),
            c.differing < 0 ? QStringLiteral("—") : QString::number(c.differing), note};
        for (int col = 0; col < 3; ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            // Every cell carries the file path as its tooltip, so the file can be found from any
            // column.
            item->setToolTip(c.entry.path);
            if (col == 1)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(r, col, item);
        }
    }
    table->resizeColumnToContents(0);
    table->resizeColumnToContents(1);
    QString status = choices_.empty()
                         ? QStringLiteral("Резервных копий этого ПЧ нет.")
                         : QStringLiteral("Резервные копии этого ПЧ, новые сверху. Выберите "
                                          "копию, чтобы увидеть, что будет записано.");
    // Notes on what the listing left out go under the status text, one line each.
    for (const QString& note : listing.second)
        status += QStringLiteral("\nПримечание: %1.").arg(note);
    status_label->setText(status);
    if (first_write >= 0)
        table->selectRow(first_write);
    // Called directly because no selection, or a selection that did not change, emits no signal
    // and would leave the button's state unset.
    selection_changed();
    emit list_ready();
}

void BackupsDialog::selection_changed() {
    const int row = table->currentRow();
    // currentRow can stay set after the selection is cleared, so both are checked.
    const bool selected = !table->selectedItems().isEmpty();
    restore_button->setEnabled(selected && row >= 0 && row < int(choices_.size()) &&
                               choices_[std::size_t(row)].differing > 0);
}
