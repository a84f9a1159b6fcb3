#include "dialogs/load_windows.h"

#include "dialogs/DesignFont.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QProgressBar>
#include <QThread>
#include <QWindow>

#include <algorithm>

namespace {

constexpr int progress_step = 1;
constexpr int progress_minimum = 1;

// How long showing may wait for the window system to put the window on screen.
constexpr int expose_wait_ms = 1000;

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

    pb1 = new QProgressBar(this);
    pb1->setObjectName(QStringLiteral("pb1"));
    pb1->setGeometry(design_rect(9, 38, 372, 24));
    pb1->setRange(progress_minimum, maximum);
    pb1->setValue(progress_minimum);
    pb1->setTextVisible(false);
    pb1->setVisible(true);
}

void load_windows::change() {
    pb1->setValue(std::min(pb1->value() + progress_step, pb1->maximum()));
    // The owner does not return to the event loop between steps: paint now, not later.
    pb1->repaint();
}

void load_windows::reset_val() {
    pb1->setValue(progress_minimum);
    pb1->repaint();
}

void load_windows::exit() {
    QApplication::closeAllWindows();
    QCoreApplication::exit(0);
}

void load_windows::setVisible(bool visible) {
    if (visible && !isVisible())
        center_on_screen(this);
    QWidget::setVisible(visible);
    if (!visible)
        return;
    // Let the window system map and expose the window. Input, timers and socket notifiers stay
    // queued, so nothing of the owner's runs in between.
    const auto flags = QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers |
                       QEventLoop::X11ExcludeTimers;
    const QDeadlineTimer deadline(expose_wait_ms);
    QWindow* const window = windowHandle();
    while (window != nullptr && !window->isExposed() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(flags);
        if (!window->isExposed())
            QThread::msleep(1);
    }
    repaint();
}

void load_windows::closeEvent(QCloseEvent* event) {
    if (event->spontaneous())
        event->ignore();
    else
        QWidget::closeEvent(event);
}
