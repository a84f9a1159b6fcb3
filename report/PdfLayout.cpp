/*
 * Lays report pages out in two passes over one QPdfWriter. In the first pass the content callback
 * calls the public layout methods, which measure text with the writer's own font metrics and
 * append Pieces to the current page at the running y_. A new page starts whenever something would
 * cross bottom(), the line above the reserved footer. In the second pass, write paints each page's
 * Pieces and its footer, so the total page count is already known for "Страница N из M". All
 * coordinates are device pixels at 300 dpi inside the page margins.
 */
#include "PdfLayout.h"

#include "model/base/SystemError.h"

#include <QFontMetricsF>
#include <QIODevice>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace {

// mm() converts with this, so 10 mm is 10 × 300 / 25.4 ≈ 118 device pixels.
constexpr int dots_per_inch = 300;

using Style = PdfLayout::Style;

QFont style_font(Style style) {
    QFont font;
    // Families with Cyrillic that Debian installs with the tool; Qt takes the first it has.
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    switch (style) {
    case Style::Title:
        font.setPointSizeF(16);
        font.setBold(true);
        break;
    case Style::Heading:
        font.setPointSizeF(12);
        font.setBold(true);
        break;
    case Style::Label:
        font.setPointSizeF(10);
        font.setBold(true);
        break;
    case Style::Text:
        font.setPointSizeF(10);
        break;
    case Style::HeaderCell:
        font.setPointSizeF(9);
        font.setBold(true);
        break;
    case Style::Cell:
        font.setPointSizeF(9);
        break;
    case Style::Footer:
        font.setPointSizeF(8);
        break;
    }
    return font;
}

void draw(QPainter& painter, const QRectF& rect, const QString& text, Style style, int flags,
          bool box, bool shade, double padding) {
    // The shade is filled first so the frame and the text stay on top of it. Only framed pieces
    // (table cells) get their text inset by the padding.
    if (shade)
        painter.fillRect(rect, QColor(230, 230, 230));
    if (box) {
        painter.setPen(QPen(QColor(120, 120, 120), 1.5));
        painter.drawRect(rect);
    }
    // The pen is reset here because a framed cell leaves the grey frame pen set.
    painter.setPen(Qt::black);
    painter.setFont(style_font(style));
    painter.drawText(box ? rect.adjusted(padding, padding, -padding, -padding) : rect, flags,
                     text);
}

} // namespace

// Two footer lines are kept free at the foot of each page, though the footer text takes only one.
// The first page is opened here so page() always has a page to append to.
PdfLayout::PdfLayout(const QPaintDevice& device, QSizeF area) : device_(device), area_(area) {
    footer_height_ = line_height(Style::Footer) * 2;
    new_page();
}

std::optional<int> PdfLayout::write(QIODevice& out, const QString& title, const QString& footer,
                                    const Content& content, QString* error) {
    QPdfWriter writer(&out);
    writer.setResolution(dots_per_inch);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(20, 15, 15, 12), QPageLayout::Millimeter));
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("qmr"));

    const QSizeF area(writer.width(), writer.height());
    PdfLayout layout(writer, area);
    // The whole layout runs before painting starts; measuring only needs the writer as a paint
    // device, not an active painter.
    content(layout);
    const std::vector<Page>& pages = layout.pages_;

    QPainter painter;
    if (!painter.begin(&writer)) {
        if (error)
            *error = device_error(out);
        return std::nullopt;
    }
    const double padding = layout.padding();
    const double footer_line = layout.line_height(Style::Footer);
    const QRectF footer_rect(0, area.height() - footer_line, area.width(), footer_line);
    // The writer starts with one page, so newPage is called only before the second and later
    // pages.
    for (std::size_t n = 0; n < pages.size(); ++n) {
        if (n > 0)
            writer.newPage();
        for (const Piece& piece : pages[n])
            draw(painter, piece.rect, piece.text, piece.style, piece.flags, piece.box,
                 piece.shade, padding);
        // The footer text and the page number share one rectangle on the last line of the area,
        // aligned to opposite sides.
        draw(painter, footer_rect, footer, Style::Footer, Qt::AlignLeft | Qt::AlignVCenter,
             false, false, padding);
        draw(painter, footer_rect,
             QStringLiteral("Страница %1 из %2").arg(n + 1).arg(pages.size()), Style::Footer,
             Qt::AlignRight | Qt::AlignVCenter, false, false, padding);
    }
    if (!painter.end()) {
        if (error)
            *error = device_error(out);
        return std::nullopt;
    }
    return int(pages.size());
}

double PdfLayout::mm(double millimetres) const {
    return millimetres * dots_per_inch / 25.4;
}

double PdfLayout::line_height(Style style) const {
    return QFontMetricsF(style_font(style), &device_).height();
}

void PdfLayout::new_page() {
    pages_.emplace_back();
    y_ = 0;
}

void PdfLayout::paragraph(const QString& text, Style style, double space_after_mm) {
    const double height = text_height(text, style, area_.width());
    // A block that does not fit below y_ goes whole to a new page, starting at y 0.
    if (y_ + height > bottom())
        new_page();
    page().push_back({QRectF(0, y_, area_.width(), height), text, style,
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap});
    y_ += height + mm(space_after_mm);
}

void PdfLayout::heading(const QString& text, double following, Style style) {
    // Space before the heading is 3 mm for a Heading and 1 mm for a Label or Title. On a page
    // break new_page resets y_ to 0, so this space is dropped at the top of a page.
    y_ += mm(style == Style::Heading ? 3 : 1);
    const double height = text_height(text, style, area_.width());
    // The heading moves to a new page unless both it and `following` pixels after it fit.
    // paragraph then re-checks only its own height.
    if (y_ + height + following > bottom())
        new_page();
    paragraph(text, style, 2);
}

void PdfLayout::facts(const QList<std::pair<QString, QString>>& lines) {
    const double label_width = mm(32);
    for (const auto& [label, value] : lines) {
        // Each pair takes the height of its taller side: the label wrapped in the 32 mm column,
        // the value wrapped in the rest of the width.
        const double height =
            std::max(text_height(label, Style::Label, label_width),
                     text_height(value, Style::Text, area_.width() - label_width));
        if (y_ + height > bottom())
            new_page();
        const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
        page().push_back({QRectF(0, y_, label_width, height), label, Style::Label, flags});
        page().push_back({QRectF(label_width, y_, area_.width() - label_width, height), value,
                          Style::Text, flags});
        y_ += height + mm(1);
    }
}

void PdfLayout::signatures(const QList<std::pair<QString, QString>>& parties) {
    y_ += mm(8);
    // Each party gets an equal share of the width, for example half each for two parties. The max
    // with 1 keeps an empty list from dividing by zero.
    const double width = area_.width() / double(std::max<qsizetype>(parties.size(), 1));
    const double line = line_height(Style::Text);
    // The block is 5.5 text lines tall and moves to a new page whole. Its four lines sit at 0,
    // 1.2, 2.9 and 4.5 line heights.
    const double height = line * 5.5;
    if (y_ + height > bottom())
        new_page();
    const int flags = Qt::AlignLeft | Qt::AlignTop;
    double x = 0;
    for (const auto& [party, name] : parties) {
        // Taking 6 mm off each share leaves a gap between neighbouring parties.
        const double w = width - mm(6);
        page().push_back({QRectF(x, y_, w, line), party, Style::Label, flags});
        page().push_back({QRectF(x, y_ + line * 1.2, w, line),
                          name.isEmpty() ? QStringLiteral("ФИО ____________________________")
                                         : QStringLiteral("ФИО ") + name,
                          Style::Text, flags});
        page().push_back({QRectF(x, y_ + line * 2.9, w, line),
                          QStringLiteral("Подпись ________________________"), Style::Text,
                          flags});
        page().push_back({QRectF(x, y_ + line * 4.5, w, line),
                          QStringLiteral("Дата ___________________________"), Style::Text,
                          flags});
        x += width;
    }
    y_ += height + mm(2);
}

void PdfLayout::table(const QList<Column>& columns, const QList<QStringList>& rows,
                      double width_share) {
    const double width = area_.width() * width_share;
    std::vector<double> widths;
    for (const Column& c : columns)
        widths.push_back(width * c.share);
    QStringList titles;
    for (const Column& c : columns)
        titles << c.title;
    const double header = row_height(titles, widths, Style::HeaderCell);
    const auto put_header = [&] { put_row(titles, widths, header, Style::HeaderCell); };
    // The first header is put with no page check; callers keep room for it with heading(…,
    // table_start(…)).
    put_header();
    for (const QStringList& row : rows) {
        const double height = row_height(row, widths, Style::Cell);
        // A row that does not fit starts a new page, and the header is repeated there before the
        // row.
        if (y_ + height > bottom()) {
            new_page();
            put_header();
        }
        put_row(row, widths, height, Style::Cell);
    }
    y_ += mm(2);
}

double PdfLayout::table_start(const QList<Column>& columns, const QStringList& first_row) const {
    std::vector<double> widths;
    QStringList titles;
    for (const Column& c : columns) {
        // Widths are measured at the full page width, whatever width_share the table is later
        // drawn with.
        widths.push_back(area_.width() * c.share);
        titles << c.title;
    }
    return row_height(titles, widths, Style::HeaderCell) +
           row_height(first_row, widths, Style::Cell);
}

double PdfLayout::text_height(const QString& text, Style style, double width) const {
    const QFontMetricsF metrics(style_font(style), &device_);
    const QRectF bounds =
        metrics.boundingRect(QRectF(0, 0, width, 1e9), Qt::AlignLeft | Qt::TextWordWrap, text);
    // The result is at least one line, so an empty string still takes a line's height.
    return std::max(bounds.height(), metrics.height());
}

double PdfLayout::row_height(const QStringList& cells, const std::vector<double>& widths,
                             Style style) const {
    double height = 0;
    for (std::size_t i = 0; i < widths.size(); ++i)
        height = std::max(
            height, text_height(cells.value(qsizetype(i)), style, widths[i] - 2 * padding()));
    return height + 2 * padding();
}

void PdfLayout::put_row(const QStringList& cells, const std::vector<double>& widths, double height,
                        Style style) {
    double x = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        // Every cell is framed, and header cells are also shaded.
        page().push_back({QRectF(x, y_, widths[i], height), cells.value(qsizetype(i)), style,
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, true,
                          style == Style::HeaderCell});
        x += widths[i];
    }
    y_ += height;
}
