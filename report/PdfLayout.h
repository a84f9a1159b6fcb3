#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QIODevice;
class QPaintDevice;

// The pages of a report on A4: paragraphs, headings kept with what follows them, label and
// value pairs, places to sign, and tables that go on over pages with their header repeated.
// Text is measured with the PDF's own metrics, so the page count is known before anything is
// drawn and every page is numbered "Страница N из M" beside the report's footer. Needs a
// QGuiApplication (fonts).
class PdfLayout {
public:
    enum class Style { Title, Text, Label, Heading, Cell, HeaderCell, Footer };
    struct Column {
        QString title;
        double share; // of the table's width
    };
    // What a report puts on its pages, in order.
    using Content = std::function<void(PdfLayout&)>;

    // Lays `content` out and writes the PDF to `out`, `title` naming the document and `footer`
    // at the foot of every page: the number of pages, or nothing with the device's reason in
    // *error. A write the device refused shows when the file is committed (see save_atomically).
    static std::optional<int> write(QIODevice& out, const QString& title, const QString& footer,
                                    const Content& content, QString* error = nullptr);

    double mm(double millimetres) const;
    double line_height(Style style) const;

    void paragraph(const QString& text, Style style, double space_after_mm = 1.5);
    // A heading (or a label over a table) stays with at least `following` of what comes after it.
    void heading(const QString& text, double following, Style style = Style::Heading);
    // Label and value pairs, the labels in a column of their own.
    void facts(const QList<std::pair<QString, QString>>& lines);
    // A place to sign for each party, side by side and kept together: the party, the name if
    // known, then lines for the signature and the date to be filled in by hand.
    void signatures(const QList<std::pair<QString, QString>>& parties);
    // A table over `width_share` of the page width; its header comes again on every page.
    void table(const QList<Column>& columns, const QList<QStringList>& rows,
               double width_share = 1.0);
    // Room the header and the first row of a table take, for keeping a heading with them.
    double table_start(const QList<Column>& columns, const QStringList& first_row) const;

private:
    // One thing drawn on a page, in the printable area's device pixels.
    struct Piece {
        QRectF rect;
        QString text;
        Style style = Style::Text;
        int flags = 0;
        bool box = false;   // a table cell's frame
        bool shade = false; // a table header's background
    };
    using Page = std::vector<Piece>;

    PdfLayout(const QPaintDevice& device, QSizeF area);

    Page& page() { return pages_.back(); }
    double bottom() const { return area_.height() - footer_height_; }
    void new_page();
    double padding() const { return mm(1.2); }
    double text_height(const QString& text, Style style, double width) const;
    double row_height(const QStringList& cells, const std::vector<double>& widths,
                      Style style) const;
    void put_row(const QStringList& cells, const std::vector<double>& widths, double height,
                 Style style);

    const QPaintDevice& device_;
    QSizeF area_;
    double footer_height_ = 0;
    double y_ = 0;
    std::vector<Page> pages_;
};
