// Draws the program icon and the picture of the QMR drive units shown in the device selection
// dialog. The PNGs it writes are committed; run it again only to change the drawings:
//   cmake --build build --target qmr_make_images
//   QT_QPA_PLATFORM=offscreen build/dialogs/qmr_make_images dialogs/images

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <array>
#include <cstdio>

namespace {

// Colours shared by the device picture and every icon size, so both drawings use the same casing,
// display, key and terminal colours.
const QColor casing(52, 56, 62);
const QColor casing_edge(28, 30, 34);
const QColor casing_light(78, 84, 92);
const QColor lcd(30, 48, 36);
const QColor lcd_text(90, 230, 110);
const QColor key(255, 128, 0);
const QColor key_edge(190, 90, 0);
const QColor terminal(40, 170, 70);
const QColor terminal_edge(20, 110, 40);
const QColor screw(200, 205, 210);

QFont sans(double pixel_size, bool bold) {
    QFont font;
    // Two families are listed so that either one can be used where it is installed; the style hint
    // falls back to any sans-serif face.
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    font.setStyleHint(QFont::SansSerif);
    // qMax keeps a small display whose size rounds to 0 px at a usable font size of 1 px.
    font.setPixelSize(qMax(1, qRound(pixel_size)));
    font.setBold(bold);
    return font;
}

// One drive unit filling `body`: casing, display, keypad, terminal blocks and cooling slots.
void draw_unit(QPainter& p, const QRectF& body, const QString& reading) {
    const double w = body.width();
    const double h = body.height();
    const double radius = w * 0.07;

    p.setPen(QPen(casing_edge, 1.2));
    p.setBrush(casing);
    p.drawRoundedRect(body, radius, radius);

    // Cooling slots across the top.
    p.setPen(QPen(casing_edge, qMax(1.0, h * 0.012)));
    for (int i = 0; i < 3; ++i) {
        // The slots sit at 5%, 8.5% and 12% of the height, and each spans the middle 60% of the
        // width.
        const double y = body.top() + h * (0.05 + 0.035 * i);
        p.drawLine(QPointF(body.left() + w * 0.2, y), QPointF(body.right() - w * 0.2, y));
    }

    // Front panel with the display and the keypad.
    const QRectF panel(body.left() + w * 0.12, body.top() + h * 0.17, w * 0.76, h * 0.47);
    p.setPen(QPen(casing_edge, 1));
    p.setBrush(casing_light);
    p.drawRoundedRect(panel, radius * 0.6, radius * 0.6);

    const QRectF display(panel.left() + panel.width() * 0.1, panel.top() + panel.height() * 0.08,
                         panel.width() * 0.8, panel.height() * 0.27);
    p.setBrush(lcd);
    p.drawRect(display);
    p.setPen(lcd_text);
    p.setFont(sans(display.height() * 0.7, true));
    p.drawText(display, Qt::AlignCenter, reading);

    // Keypad: three columns by two rows of orange keys.
    const double key_area_top = display.bottom() + panel.height() * 0.1;
    const double key_w = panel.width() * 0.22;
    const double key_h = panel.height() * 0.19;
    // Three keys take 66% of the panel width; the other 34% is split into four equal gaps of 8.5%,
    // one at each end and one between each pair of keys.
    const double gap_x = (panel.width() - 3 * key_w) / 4;
    const double gap_y = panel.height() * 0.07;
    p.setPen(QPen(key_edge, 1));
    p.setBrush(key);
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QRectF k(panel.left() + gap_x + col * (key_w + gap_x),
                           key_area_top + row * (key_h + gap_y), key_w, key_h);
            p.drawRoundedRect(k, key_h * 0.25, key_h * 0.25);
        }
    }

    // Terminal blocks near the bottom: green blocks with a row of screws.
    const int blocks = w > 70 ? 3 : 2;
    const double strip_top = body.top() + h * 0.72;
    const double strip_h = h * 0.16;
    const double margin = w * 0.1;
    const double block_gap = w * 0.04;
    // For w = 80: the margin is 8 and the gap 3.2, so each block is (80 − 16 − 6.4) / 3 = 19.2 px
    // wide.
    const double block_w = (w - 2 * margin - (blocks - 1) * block_gap) / blocks;
    for (int b = 0; b < blocks; ++b) {
        const QRectF block(body.left() + margin + b * (block_w + block_gap), strip_top, block_w,
                           strip_h);
        p.setPen(QPen(terminal_edge, 1));
        p.setBrush(terminal);
        p.drawRect(block);
        const int screws = 3;
        // The smaller of two limits. For the 80 px unit, 19.2 / 9.6 = 2 against 142 × 0.16 × 0.22
        // ≈ 5, so the radius is 2.
        const double r = qMin(block_w / (screws * 3.2), strip_h * 0.22);
        p.setBrush(screw);
        p.setPen(QPen(casing_edge, 0.6));
        for (int s = 0; s < screws; ++s) {
            // Screw centres sit at 1/6, 3/6 and 5/6 of the block's width, a little below its
            // middle.
            const QPointF c(block.left() + block_w * (s + 0.5) / screws,
                            block.top() + strip_h * 0.62);
            p.drawEllipse(c, r, r);
        }
    }
}

QImage device_picture() {
    QImage image(256, 182, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    struct Unit {
        QRectF body;
        QString reading;
    };
    // Every unit stands on y = 152 (top = baseline − height), so units of different heights line
    // up at the foot. Captions go 6 px lower and end at 176, inside the 182 px image.
    const double baseline = 152;
    const std::array units{
        Unit{QRectF(10, baseline - 92, 54, 92), QStringLiteral("0.00")},
        Unit{QRectF(84, baseline - 116, 68, 116), QStringLiteral("50.00")},
        Unit{QRectF(170, baseline - 142, 80, 142), QStringLiteral("50.00")},
    };
    p.setFont(sans(11, false));
    for (std::size_t i = 0; i < units.size(); ++i) {
        draw_unit(p, units[i].body, units[i].reading);
        p.setPen(Qt::black);
        // draw_unit leaves the display's bold font set, so the caption font is set again on each
        // pass.
        p.setFont(sans(11, false));
        const QRectF caption(units[i].body.center().x() - 40, baseline + 6, 80, 18);
        // i counts from 0, so the captions read Модель 1 to Модель 3.
        p.drawText(caption, Qt::AlignCenter, QStringLiteral("Модель %1").arg(i + 1));
    }
    return image;
}

// The program icon: one drive unit with "ПЧ" on its display. The 16 px size is drawn pixel by
// pixel, since smoothed detail would only blur there.
QImage icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const double s = size;
    // The coordinates in this branch are fixed and not scaled by size. They fill exactly a 16 px
    // image, the only size below 32 that main asks for.
    if (size < 32) {
        // At 16 px: whole pixels, no smoothing, a wider unit so the letters stay legible.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.setBrush(casing);
        p.drawRect(QRect(1, 0, 14, 16));
        p.setBrush(lcd);
        p.drawRect(QRect(2, 1, 12, 7));
        p.setBrush(lcd_text);
        // "П" and "Ч" in 5 x 5 pixels each.
        p.drawRect(QRect(3, 2, 4, 1));
        p.drawRect(QRect(3, 2, 1, 5));
        p.drawRect(QRect(6, 2, 1, 5));
        p.drawRect(QRect(9, 2, 1, 3));
        p.drawRect(QRect(12, 2, 1, 5));
        p.drawRect(QRect(9, 4, 4, 1));
        p.setBrush(key);
        // Three keys, each 3 px wide, at x = 2, 6 and 10 with one-pixel gaps, inside the display's
        // width.
        for (const int x : {2, 6, 10})
            p.drawRect(QRect(x, 9, 3, 2));
        p.setBrush(terminal);
        p.drawRect(QRect(2, 12, 12, 3));
        return image;
    }
    const QRectF body(s * 0.16, s * 0.04, s * 0.68, s * 0.92);
    const double radius = s * 0.08;
    // The edge width grows with the size: 0.5 px at 32 and 4 px at 256.
    p.setPen(QPen(casing_edge, s / 64));
    p.setBrush(casing);
    p.drawRoundedRect(body, radius, radius);

    const QRectF display(body.left() + body.width() * 0.1, body.top() + body.height() * 0.08,
                         body.width() * 0.8, body.height() * 0.36);
    p.setPen(Qt::NoPen);
    p.setBrush(lcd);
    p.drawRect(display);
    p.setPen(lcd_text);
    p.setFont(sans(display.height() * 0.78, true));
    p.drawText(display, Qt::AlignCenter, QStringLiteral("ПЧ"));

    // Orange keys below the display, green terminals at the foot.
    const int keys = 3;
    const double key_top = display.bottom() + body.height() * 0.08;
    const double key_h = body.height() * 0.14;
    const double key_gap = body.width() * 0.08;
    // For s = 256: the display width is about 139.3 and the gap about 13.9, so each key is (139.3
    // − 27.9) / 3 ≈ 37.1 px wide, and the three keys span exactly the display's width.
    const double key_w = (display.width() - (keys - 1) * key_gap) / keys;
    p.setBrush(key);
    for (int k = 0; k < keys; ++k) {
        const QRectF r(display.left() + k * (key_w + key_gap), key_top, key_w, key_h);
        p.drawRoundedRect(r, key_h * 0.2, key_h * 0.2);
    }
    const QRectF terminals(display.left(), body.bottom() - body.height() * 0.24, display.width(),
                           body.height() * 0.14);
    p.setBrush(terminal);
    p.drawRect(terminals);
    p.setBrush(screw);
    const int screws = 4;
    const double r = terminals.height() * 0.25;
    // Four screws sit at 1/8, 3/8, 5/8 and 7/8 of the strip's width, on its centre line.
    for (int i = 0; i < screws; ++i)
        p.drawEllipse(QPointF(terminals.left() + terminals.width() * (i + 0.5) / screws,
                              terminals.center().y()),
                      r, r);
    return image;
}

bool save(const QImage& image, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    // The format is named, so the file is PNG whatever the name's suffix.
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // The application object must exist first, because fonts and text drawing need it.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
        // Exit codes: 2 for a wrong argument count, 1 if any image could not be written, and 0
        // otherwise.
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    bool ok = save(device_picture(), dir, QStringLiteral("qmr_devices.png"));
    for (const int size : {16, 32, 48, 256})
        ok = save(icon(size), dir, QStringLiteral("qmr_icon_%1.png").arg(size)) && ok;
    return ok ? 0 : 1;
}
