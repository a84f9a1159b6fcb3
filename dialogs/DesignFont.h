#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSizeF>

class QWidget;

// The windows are laid out in design pixels: coordinates measured with the design font,
// Microsoft Sans Serif 8.25 pt, whose average character is 6 x 13 px at 96 dpi. On a machine
// where that font is missing (or the desktop uses larger fonts) the layout grows by the ratio of
// the actual font's average character to 6 x 13, so texts keep fitting their controls.

// Microsoft Sans Serif at the given size, falling back to a metric-compatible or common sans
// serif family where it is not installed (Linux desktops as a rule).
QFont design_font(double point_size, bool bold = false);

// Actual pixels per design pixel, horizontally and vertically, for the 8.25 pt design font.
QSizeF design_scale();

// Design pixels to actual pixels. Rectangles are scaled by their edges, so controls that touch
// in the design still touch after scaling.
QPoint design_point(int x, int y);
QSize design_size(int width, int height);
QRect design_rect(int x, int y, int width, int height);

// Places a top-level window in the middle of the available area of its screen.
void center_on_screen(QWidget* window);
