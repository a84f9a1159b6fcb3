#include "ReportPdf.h"

#include "model/AtomicSave.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <utility>
#include <vector>

namespace {

constexpr int dots_per_inch = 300;

enum class Style { Title, Text, Label, Heading, Cell, HeaderCell, Footer };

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

// One thing drawn on a page, in the printable area's device pixels.
struct Piece {
    QRectF rect;
    QString text;
    Style style = Style::Text;
    int flags = Qt::AlignLeft | Qt::AlignTop;
    bool box = false;   // a table cell's frame
    bool shade = false; // a table header's background
};
using Page = std::vector<Piece>;

struct Column {
    QString title;
    double share; // of the table's width
};

// Lays the report out on pages of a given size, measuring text with the PDF's own metrics, so
// the page count is known before anything is drawn.
class Layout {
public:
    Layout(const QPaintDevice& device, QSizeF area) : device_(device), area_(area) {
        footer_height_ = line_height(Style::Footer) * 2;
        new_page();
    }

    double mm(double millimetres) const { return millimetres * dots_per_inch / 25.4; }

    void paragraph(const QString& text, Style style, double space_after_mm = 1.5) {
        const double height = text_height(text, style, area_.width());
        if (y_ + height > bottom())
            new_page();
        page().push_back({QRectF(0, y_, area_.width(), height), text, style,
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap});
        y_ += height + mm(space_after_mm);
    }

    // A heading stays with at least `following` of what comes after it.
    void heading(const QString& text, double following) {
        y_ += mm(3);
        const double height = text_height(text, Style::Heading, area_.width());
        if (y_ + height + following > bottom())
            new_page();
        paragraph(text, Style::Heading, 2);
    }

    // Label and value pairs, the labels in a column of their own.
    void facts(const QList<std::pair<QString, QString>>& lines) {
        const double label_width = mm(32);
        for (const auto& [label, value] : lines) {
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

    // A place to sign for each party, side by side and kept together: the party, the name if
    // known, then lines for the signature and the date to be filled in by hand.
    void signatures(const QList<std::pair<QString, QString>>& parties) {
        y_ += mm(8);
        const double width = area_.width() / double(std::max<qsizetype>(parties.size(), 1));
        const double line = line_height(Style::Text);
        const double height = line * 5.5;
        if (y_ + height > bottom())
            new_page();
        const int flags = Qt::AlignLeft | Qt::AlignTop;
        double x = 0;
        for (const auto& [party, name] : parties) {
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

    // A table over `width_share` of the page width; its header comes again on every page.
    void table(const QList<Column>& columns, const QList<QStringList>& rows,
               double width_share = 1.0) {
        const double width = area_.width() * width_share;
        std::vector<double> widths;
        for (const Column& c : columns)
            widths.push_back(width * c.share);
        QStringList titles;
        for (const Column& c : columns)
            titles << c.title;
        const double header = row_height(titles, widths, Style::HeaderCell);
        const auto put_header = [&] { put_row(titles, widths, header, Style::HeaderCell); };
        put_header();
        for (const QStringList& row : rows) {
            const double height = row_height(row, widths, Style::Cell);
            if (y_ + height > bottom()) {
                new_page();
                put_header();
            }
            put_row(row, widths, height, Style::Cell);
        }
        y_ += mm(2);
    }

    // Room the header and the first row of a table take, for keeping a heading with them.
    double table_start(const QList<Column>& columns, const QStringList& first_row) const {
        std::vector<double> widths;
        QStringList titles;
        for (const Column& c : columns) {
            widths.push_back(area_.width() * c.share);
            titles << c.title;
        }
        return row_height(titles, widths, Style::HeaderCell) +
               row_height(first_row, widths, Style::Cell);
    }

    double line_height(Style style) const {
        return QFontMetricsF(style_font(style), &device_).height();
    }
    std::vector<Page> pages;

private:
    Page& page() { return pages.back(); }
    double bottom() const { return area_.height() - footer_height_; }
    void new_page() {
        pages.emplace_back();
        y_ = 0;
    }
    double padding() const { return mm(1.2); }

    double text_height(const QString& text, Style style, double width) const {
        const QFontMetricsF metrics(style_font(style), &device_);
        const QRectF bounds =
            metrics.boundingRect(QRectF(0, 0, width, 1e9), Qt::AlignLeft | Qt::TextWordWrap, text);
        return std::max(bounds.height(), metrics.height());
    }

    double row_height(const QStringList& cells, const std::vector<double>& widths,
                      Style style) const {
        double height = 0;
        for (std::size_t i = 0; i < widths.size(); ++i)
            height = std::max(
                height, text_height(cells.value(qsizetype(i)), style, widths[i] - 2 * padding()));
        return height + 2 * padding();
    }

    void put_row(const QStringList& cells, const std::vector<double>& widths, double height,
                 Style style) {
        double x = 0;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            Piece cell{QRectF(x, y_, widths[i], height),
                       cells.value(qsizetype(i)),
                       style,
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                       true,
                       style == Style::HeaderCell};
            page().push_back(cell);
            x += widths[i];
        }
        y_ += height;
    }

    const QPaintDevice& device_;
    QSizeF area_;
    double footer_height_ = 0;
    double y_ = 0;
};

const QList<Column> parameter_columns = {
    {QStringLiteral("Код"), 0.09},
    {QStringLiteral("Описание"), 0.47},
    {QStringLiteral("Значение"), 0.20},
    {QStringLiteral("Заводское значение"), 0.24},
};
const QList<Column> live_columns = {
    {QStringLiteral("Величина"), 0.5},
    {QStringLiteral("Значение"), 0.5},
};

QList<QStringList> parameter_rows(const QList<ReportParameter>& parameters) {
    QList<QStringList> rows;
    for (const ReportParameter& p : parameters)
        rows << QStringList{p.code, p.description, p.value, p.factory};
    return rows;
}

void lay_out(Layout& layout, const CommissioningReport& report) {
    const QString made_at = report.made_at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    layout.paragraph(QStringLiteral("Отчёт о настройке ПЧ"), Style::Title, 4);
    QList<std::pair<QString, QString>> facts;
    const ReportSignOff& who = report.sign_off;
    for (const auto& [label, value] : {std::pair{QStringLiteral("Заказчик"), who.customer},
                                       std::pair{QStringLiteral("Объект"), who.site}})
        if (!value.trimmed().isEmpty())
            facts.append({label, value.trimmed()});
    for (const ReportFact& fact : report.identity)
        facts.append({fact.name, fact.value});
    facts.append({QStringLiteral("Дата и время"), made_at});
    if (!who.engineer.trimmed().isEmpty())
        facts.append({QStringLiteral("Инженер"), who.engineer.trimmed()});
    layout.facts(facts);
    if (!who.notes.trimmed().isEmpty()) {
        layout.heading(QStringLiteral("Примечания"), layout.line_height(Style::Text));
        layout.paragraph(who.notes.trimmed(), Style::Text);
    }
    if (report.unwritten_edits > 0)
        layout.paragraph(QStringLiteral("Изменённые значения не записаны в ПЧ (параметров: %1). "
                                        "В отчёте значения из ПЧ.")
                             .arg(report.unwritten_edits),
                         Style::Label);

    const QList<QStringList> changed = parameter_rows(report.changed);
    layout.heading(
        QStringLiteral("Параметры, отличающиеся от заводских: %1").arg(report.changed.size()),
        changed.isEmpty() ? layout.line_height(Style::Text)
                          : layout.table_start(parameter_columns, changed.first()));
    if (changed.isEmpty())
        layout.paragraph(QStringLiteral("Все параметры ПЧ имеют заводские значения."), Style::Text);
    else
        layout.table(parameter_columns, changed);

    layout.heading(QStringLiteral("Текущие значения"),
                   layout.table_start(live_columns, {QStringLiteral("Статус ПЧ")}));
    if (report.live.isEmpty()) {
        layout.paragraph(QStringLiteral("Не прочитаны."), Style::Text);
    } else {
        QList<QStringList> rows;
        for (const ReportLiveValue& v : report.live)
            rows << QStringList{v.name, v.value};
        layout.table(live_columns, rows, 0.5);
    }

    // The signatures close what the customer signs; the whole set follows as an appendix.
    layout.signatures({{QStringLiteral("Инженер"), who.engineer.trimmed()},
                       {QStringLiteral("Заказчик"), QString()}});

    if (!report.all.isEmpty()) {
        const QList<QStringList> all = parameter_rows(report.all);
        layout.heading(QStringLiteral("Все параметры: %1").arg(report.all.size()),
                       layout.table_start(parameter_columns, all.first()));
        layout.table(parameter_columns, all);
    }
}

void draw(QPainter& painter, const Piece& piece, double padding) {
    if (piece.shade)
        painter.fillRect(piece.rect, QColor(230, 230, 230));
    if (piece.box) {
        painter.setPen(QPen(QColor(120, 120, 120), 1.5));
        painter.drawRect(piece.rect);
    }
    painter.setPen(Qt::black);
    painter.setFont(style_font(piece.style));
    const QRectF text =
        piece.box ? piece.rect.adjusted(padding, padding, -padding, -padding) : piece.rect;
    painter.drawText(text, piece.flags, piece.text);
}

} // namespace

ReportPdf::ReportPdf(CommissioningReport report) : report_(std::move(report)) {}

bool ReportPdf::write(QIODevice& out, QString* error) const {
    QPdfWriter writer(&out);
    writer.setResolution(dots_per_inch);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(20, 15, 15, 12), QPageLayout::Millimeter));
    writer.setTitle(QStringLiteral("Отчёт о настройке ПЧ %1, адрес %2")
                        .arg(report_.device)
                        .arg(report_.address));
    writer.setCreator(QStringLiteral("qmr"));

    const QSizeF area(writer.width(), writer.height());
    Layout layout(writer, area);
    lay_out(layout, report_);
    const std::vector<Page>& pages = layout.pages;
    pages_ = int(pages.size());

    QPainter painter;
    if (!painter.begin(&writer)) {
        if (error)
            *error = out.errorString();
        return false;
    }
    const double padding = layout.mm(1.2);
    const double footer_y = area.height() - layout.line_height(Style::Footer);
    const QString made_at = report_.made_at.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    for (std::size_t n = 0; n < pages.size(); ++n) {
        if (n > 0)
            writer.newPage();
        for (const Piece& piece : pages[n])
            draw(painter, piece, padding);
        const QRectF footer(0, footer_y, area.width(), layout.line_height(Style::Footer));
        draw(painter,
             {footer,
              QStringLiteral("Отчёт о настройке ПЧ %1, адрес %2, %3")
                  .arg(report_.device)
                  .arg(report_.address)
                  .arg(made_at),
              Style::Footer, Qt::AlignLeft | Qt::AlignVCenter},
             padding);
        draw(painter,
             {footer, QStringLiteral("Страница %1 из %2").arg(n + 1).arg(pages.size()),
              Style::Footer, Qt::AlignRight | Qt::AlignVCenter},
             padding);
    }
    if (!painter.end()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    // A write the device refused shows when the file is committed (see save_atomically).
    return true;
}

QString ReportPdf::save(const QString& path) const {
    return save_atomically(path,
                           [this](QIODevice& out, QString* error) { return write(out, error); });
}
