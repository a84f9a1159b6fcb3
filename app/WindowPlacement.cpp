/*
 * Saves and restores a window's geometry under a name and pulls the window back inside its
 * screen's available area after every restore. fit_on_screen first shrinks the window to the room
 * left beside its frame, then moves the frame rectangle edge by edge.
 */
#include "WindowPlacement.h"

#include "model/base/SettingsStore.h"

#include <QScreen>
#include <QWidget>

void fit_on_screen(QWidget* window) {
    const QScreen* screen = window->screen();
    if (screen == nullptr)
        return;
    const QRect available = screen->availableGeometry();
    // The frame is known only once the window is shown; until then it counts as none.
    const QSize frame = window->frameGeometry().size() - window->geometry().size();
    // The limit never falls below the minimum size: a 1920×1040 area with a frame 2 wide and 30
    // high leaves 1918×1010.
    const QSize largest = (available.size() - frame).expandedTo(window->minimumSize());
    if (window->width() > largest.width() || window->height() > largest.height())
        window->resize(window->size().boundedTo(largest));

    QRect placed = window->frameGeometry();
    if (placed.right() > available.right())
        placed.moveRight(available.right());
    if (placed.bottom() > available.bottom())
        placed.moveBottom(available.bottom());
    // Left and top are checked last, so a frame larger than the area keeps its top-left corner on
    // screen.
    if (placed.left() < available.left())
        placed.moveLeft(available.left());
    if (placed.top() < available.top())
        placed.moveTop(available.top());
    if (placed.topLeft() != window->frameGeometry().topLeft())
        window->move(placed.topLeft());
}

bool restore_placement(QWidget* window, const SettingsStore& settings, const QString& name) {
    const QByteArray geometry = settings.geometry(name);
    // restoreGeometry is tried only on stored data, and the window is fitted either way.
    const bool restored = !geometry.isEmpty() && window->restoreGeometry(geometry);
    fit_on_screen(window);
    return restored;
}

void save_placement(const QWidget* window, SettingsStore& settings, const QString& name) {
    settings.set_geometry(name, window->saveGeometry());
}
