/*
 * Installs itself as an event filter on a grid's corner button and replaces every paint of that
 * button with a single header section that carries the caption.
 */
#include "CornerPainter.h"

#include <QAbstractButton>
#include <QEvent>
#include <QStyleOptionHeader>
#include <QStylePainter>
#include <QTableView>

CornerPainter::CornerPainter(QTableView* grid, const QString& text) : QObject(grid), text_(text) {
    // The corner is taken to be the first button child of the grid; when there is none, no filter
    // is installed.
    if (auto* corner = grid->findChild<QAbstractButton*>())
        corner->installEventFilter(this);
}

bool CornerPainter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint)
        return false;
    auto* corner = static_cast<QAbstractButton*>(watched);
    QStyleOptionHeader option;
    option.initFrom(corner);
    option.rect = corner->rect();
    option.text = text_;
    option.textAlignment = Qt::AlignCenter;
    option.position = QStyleOptionHeader::OnlyOneSection;
    QStylePainter painter(corner);
    painter.drawControl(QStyle::CE_Header, option);
    // Returning true keeps the button's own painting from running over the caption.
    return true;
}
