/*
 * Builds the progress window in a reading form (bar 1 to 100) and a writing form (bar 1 to 300),
 * both through one private constructor that places a step label, a bar without text and a cancel
 * button. The owner steps the bar with change(), empties it with reset_val() and names the
 * progress with show_count(). The button and Escape share request_cancel(), which disables the
 * button so that cancel_requested is sent only once. Closes from the window system are refused,
 * and each change from hidden to shown recentres the window.
 */
#include "dialogs/load_windows.h"

#include "dialogs/DesignFont.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace {

constexpr int progress_step = 1;
constexpr int progress_minimum = 1;

} // namespace

load_windows::load_windows() : load_windows(QStringLiteral("Чтение параметров..."), 100) {}

load_windows::load_windows(int) : load_windows(QStringLiteral("Запись параметров..."), 300) {}

load_windows::load_windows(const QString& title, int maximum)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(title);
    // Closing the progress window must never be what ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFont(design_font(8.25));
    setFixedSize(design_size(390, 99));

    step_label = new QLabel(this);
    step_label->setObjectName(QStringLiteral("step_label"));
    step_label->setGeometry(design_rect(9, 12, 372, 20));

    pb1 = new QProgressBar(this);
    pb1->setObjectName(QStringLiteral("pb1"));
    pb1->setGeometry(design_rect(9, 38, 372, 24));
    pb1->setRange(progress_minimum, maximum);
    pb1->setValue(progress_minimum);
    pb1->setTextVisible(false);
    pb1->setVisible(true);

    but_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    but_cancel->setObjectName(QStringLiteral("but_cancel"));
    but_cancel->setGeometry(design_rect(157, 68, 75, 23));
    connect(but_cancel, &QPushButton::clicked, this, &load_windows::request_cancel);
}

void load_windows::request_cancel() {
    if (!but_cancel->isEnabled())
        return;
    // The exchange stops after the request in flight; the button shows it has been heard.
    but_cancel->setEnabled(false);
    emit cancel_requested();
}

void load_windows::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        request_cancel();
    else
        QWidget::keyPressEvent(event);
}

void load_windows::change() {
    // std::min holds the bar at its maximum: on the writing form, more steps than the range allows
    // leave it at 300.
    pb1->setValue(std::min(pb1->value() + progress_step, pb1->maximum()));
    pb1->update();
}

void load_windows::show_count(int done, int total) {
    // The step is the form's: its title without the trailing dots.
    QString step = windowTitle();
    // "Чтение параметров..." gives "Чтение параметров".
    while (step.endsWith(u'.'))
        step.chop(1);
    step_label->setText(QStringLiteral("%1: %2 из %3").arg(step).arg(done).arg(total));
    step_label->update();
}

void load_windows::reset_val() {
    pb1->setValue(progress_minimum);
    pb1->update();
}

void load_windows::exit() {
    QApplication::closeAllWindows();
    QCoreApplication::exit(0);
}

void load_windows::setVisible(bool visible) {
    // isVisible is checked before the base call changes it, so only a hidden window is recentred.
    if (visible && !isVisible())
        center_on_screen(this);
    QWidget::setVisible(visible);
}

void load_windows::closeEvent(QCloseEvent* event) {
    if (event->spontaneous())
        event->ignore();
    else
        QWidget::closeEvent(event);
}
