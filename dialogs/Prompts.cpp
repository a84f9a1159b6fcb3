/*
 * Supplies the real modal implementations behind each Prompts member: the constructor binds every
 * std::function to a file-local routine. The windows are parented to the application's active
 * window. Message boxes relabel their buttons in Russian themselves. Choice dialogs map buttons to
 * indices, with the last index as the cancel answer. File dialogs convert a '|'-separated filter
 * into Qt's form. show_folder reports failure later through a callback.
 */
#include "Prompts.h"

#include "dialogs/BackupsDialog.h"
#include "dialogs/PathBox.h"
#include "dialogs/WriteListDialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>

namespace {

// With no active window this is null, and the box becomes a top-level window.
QWidget* active_window() {
    return QApplication::activeWindow();
}

bool ask_yes_no(const QString& question) {
    QMessageBox box(QMessageBox::Question, QString(), question, QMessageBox::Yes | QMessageBox::No,
                    active_window());
    // No is the default, so Enter alone never confirms.
    box.setDefaultButton(QMessageBox::No);
    // Russian whether or not Qt's own translations are installed.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
    return box.exec() == QMessageBox::Yes;
}

int ask_choice(const QString& text, const QString& detail, const QStringList& buttons) {
    QMessageBox box(QMessageBox::Question, QString(), text, QMessageBox::NoButton, active_window());
    box.setInformativeText(detail);
    QList<QAbstractButton*> pressed;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        // Only the last button gets RejectRole. For ["Записать", "Отмена"], index 0 accepts and
        // index 1 rejects.
        const bool last = i + 1 == buttons.size();
        pressed << box.addButton(buttons[i],
                                 last ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    }
    if (!pressed.isEmpty()) {
        // The first button is the default for Enter; the last is pressed by Escape or by closing
        // the box.
        box.setDefaultButton(qobject_cast<QPushButton*>(pressed.first()));
        box.setEscapeButton(pressed.last());
    }
    box.exec();
    const qsizetype index = pressed.indexOf(box.clickedButton());
    // A click that matches none of the buttons maps to the last index; with an empty button list
    // this gives -1.
    return index < 0 ? int(buttons.size()) - 1 : int(index);
}

// "csv file|*.csv", or several such pairs joined by '|', in the Qt spelling.
QString qt_filter(const QString& filter) {
    // Pairs are read two at a time: "csv file|*.csv|All|*" becomes "csv file (*.csv);;All (*)". A
    // trailing odd part is dropped, and text without '|' passes unchanged.
    const QStringList parts = filter.split(u'|');
    if (parts.size() < 2)
        return filter;
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i] + " (" + parts[i + 1] + ")";
    return filters.join(QStringLiteral(";;"));
}

// The extension of a filter's first pattern: "csv" for "csv file (*.csv)".
QString suffix_of(const QString& filter) {
    // Reads up to the first non-alphanumeric character after the dot: "(*.tar.gz)" gives "tar". A
    // filter with no dot gives empty, and no suffix is added.
    const qsizetype dot = filter.indexOf(u'.');
    if (dot < 0)
        return {};
    const qsizetype end =
        filter.indexOf(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), dot + 1);
    return filter.mid(dot + 1, end < 0 ? -1 : end - dot - 1);
}

QString ask_save_name(const QString& filter, const QString& proposed_name) {
    QFileDialog dialog(active_window());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(qt_filter(filter));
    // The initial suffix comes from the whole filter string, so from its first pattern.
    dialog.setDefaultSuffix(suffix_of(filter));
    // A name typed without extension takes the extension of the type chosen.
    QObject::connect(
        &dialog, &QFileDialog::filterSelected, &dialog,
        [&dialog](const QString& chosen) { dialog.setDefaultSuffix(suffix_of(chosen)); });
    dialog.selectFile(proposed_name);
    // value(0) yields an empty string if the list is empty, which matches the cancel answer.
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

QString ask_open_name(const QString& filter) {
    return QFileDialog::getOpenFileName(active_window(), QString(), QString(), qt_filter(filter));
}

void show_folder(const QString& folder, const std::function<void()>& not_opened) {
#ifdef Q_OS_UNIX
    // QDesktopServices says only whether xdg-open started; its exit code says whether a file
    // manager took the folder. The window does not wait for it.
    auto* opener = new QProcess(qApp);
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, not_opened](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || code != 0)
                             not_opened();
                         opener->deleteLater();
                     });
    QObject::connect(opener, &QProcess::errorOccurred, opener,
                     [opener, not_opened](QProcess::ProcessError error) {
                         // Other errors, such as a crash, are followed by finished, which reports
                         // them; a failed start emits no finished, so it is handled here.
                         if (error != QProcess::FailedToStart)
                             return;
                         not_opened();
                         opener->deleteLater();
                     });
    opener->start(QStringLiteral("xdg-open"), {folder});
#else
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        QMetaObject::invokeMethod(qApp, not_opened, Qt::QueuedConnection);
#endif
}

int ask_write_list(const QString& text, const QString& detail, const WriteList& list,
                   const QStringList& buttons) {
    WriteListDialog dialog(text, detail, list, buttons, active_window());
    // ask() rather than exec(), so the answer is a button index, not a dialog result.
    return dialog.ask();
}

QString ask_backup(const BackupStore& store, const QString& port, int address,
                   const OrderedMap<ParamRecord>& drive,
                   const std::shared_ptr<const DriveSeries>& series) {
    BackupsDialog dialog(store, port, address, drive, series, active_window());
    // chosen() is read only on acceptance; a rejected dialog yields empty.
    return dialog.exec() == QDialog::Accepted ? dialog.chosen() : QString();
}

} // namespace

void show_message_box(const QString& text, const QString& detail) {
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, active_window());
    box.setInformativeText(detail);
    box.exec();
}

void show_path_box(const QString& text, const QString& path) {
    PathBox box(text, path, active_window());
    box.exec();
}

// Tests may replace any single member after construction; the others keep these modal defaults.
Prompts::Prompts()
    : message(show_message_box), confirm(ask_yes_no), choose(ask_choice),
      save_file_name(ask_save_name), open_file_name(ask_open_name), open_folder(show_folder),
      show_path(show_path_box), write_list(ask_write_list), choose_backup(ask_backup) {}
