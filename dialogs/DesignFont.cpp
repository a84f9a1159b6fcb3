#include "dialogs/DesignFont.h"

#include <QFontMetrics>
#include <QScreen>
#include <QStringList>
#include <QWidget>

namespace {

constexpr double design_point_size = 8.25;
constexpr int design_char_width = 6;
constexpr int design_char_height = 13;

int scaled(int design_pixels, double factor) {
    return qRound(design_pixels * factor);
}

} // namespace

QFont design_font(double point_size, bool bold) {
    QFont font;
    // Liberation Sans and Arial share the design font's proportions closely; DejaVu Sans is on
    // every Debian desktop. Qt takes the first family that is installed.
    font.setFamilies({QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(point_size);
    font.setBold(bold);
    return font;
}

QSizeF design_scale() {
    // Measured as Windows Forms measures its auto-scale base: the rounded mean advance over the
    // Latin alphabet and the whole font height, both in integer pixels.
    const QFontMetrics metrics(design_font(design_point_size));
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    const int char_width = qRound(metrics.horizontalAdvance(alphabet) / double(alphabet.size()));
    return {double(char_width) / design_char_width, double(metrics.height()) / design_char_height};
}

QPoint design_point(int x, int y) {
    const QSizeF factor = design_scale();
    return {scaled(x, factor.width()), scaled(y, factor.height())};
}

QSize design_size(int width, int height) {
    const QSizeF factor = design_scale();
    return {scaled(width, factor.width()), scaled(height, factor.height())};
}

QRect design_rect(int x, int y, int width, int height) {
    const QSizeF factor = design_scale();
    const QPoint top_left(scaled(x, factor.width()), scaled(y, factor.height()));
    const QPoint past_bottom_right(scaled(x + width, factor.width()),
                                   scaled(y + height, factor.height()));
    return {top_left,
            QSize(past_bottom_right.x() - top_left.x(), past_bottom_right.y() - top_left.y())};
}

void center_on_screen(QWidget* window) {
    const QScreen* screen = window->screen();
    if (screen == nullptr)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}
