#include "Prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

QWidget* active_window() {
    return QApplication::activeWindow();
}

bool ask_yes_no(const QString& question) {
    QMessageBox box(QMessageBox::Question, QString(), question, QMessageBox::Yes | QMessageBox::No,
                    active_window());
    box.setDefaultButton(QMessageBox::No);
    // Russian whether or not Qt's own translations are installed.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
    return box.exec() == QMessageBox::Yes;
}

// "csv file|*.csv" in the Qt spelling.
QString qt_filter(const QString& filter) {
    const qsizetype bar = filter.indexOf(u'|');
    return bar < 0 ? filter : filter.left(bar) + " (" + filter.mid(bar + 1) + ")";
}

QString suffix_of(const QString& filter) {
    const qsizetype dot = filter.lastIndexOf(u'.');
    return dot < 0 ? QString() : filter.mid(dot + 1);
}

QString ask_save_name(const QString& filter, const QString& proposed_name) {
    QFileDialog dialog(active_window());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(qt_filter(filter));
    dialog.setDefaultSuffix(suffix_of(filter));
    dialog.selectFile(proposed_name);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

QString ask_open_name(const QString& filter) {
    return QFileDialog::getOpenFileName(active_window(), QString(), QString(), qt_filter(filter));
}

} // namespace

void show_message_box(const QString& text, const QString& detail) {
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, active_window());
    box.setInformativeText(detail);
    box.exec();
}

Prompts::Prompts()
    : message(show_message_box), confirm(ask_yes_no), save_file_name(ask_save_name),
      open_file_name(ask_open_name) {}
