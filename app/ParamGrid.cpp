#include "ParamGrid.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>

ParamGrid::ParamGrid(QWidget* parent) : QTableView(parent) {
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                    QAbstractItemView::EditKeyPressed);
}

void ParamGrid::keyboardSearch(const QString&) {}

void ParamGrid::edit_again(const QModelIndex& index, const QString& text) {
    if (!isVisible() || !index.isValid())
        return;
    setCurrentIndex(index);
    edit(index);
    if (auto* editor = findChild<QLineEdit*>(); editor != nullptr)
        editor->setText(text);
}

void ParamGrid::set_column_widths(const ColumnWidths& widths) {
    widths_ = widths;
    widths_.narrowest_value = std::min(widths.narrowest_value, widths.value);
    widths_.narrowest_row_header = std::min(widths.narrowest_row_header, widths.row_header);
    value_width_ = -1;
    verticalHeader()->setFixedWidth(widths_.row_header);
    fit_columns();
}

void ParamGrid::fit_columns() {
    if (model() == nullptr || model()->columnCount() < 2)
        return;
    const int values = model()->columnCount() - 1;
    if (widths_.value > 0) {
        // The row headers and the columns share one room, whatever the headers take of it.
        const int room = viewport()->width() + verticalHeader()->width();
        const bool roomy =
            room >= widths_.row_header + widths_.narrowest_description + values * widths_.value;
        const int header = roomy ? widths_.row_header : widths_.narrowest_row_header;
        const int width = std::clamp((room - header - widths_.narrowest_description) / values,
                                     widths_.narrowest_value, widths_.value);
        if (width != value_width_) {
            value_width_ = width;
            for (int column = 1; column <= values; ++column)
                setColumnWidth(column, width);
        }
        // Resizes the viewport, which fits the columns again to the same widths.
        if (verticalHeader()->width() != header)
            verticalHeader()->setFixedWidth(header);
    }
    int others = 0;
    for (int column = 1; column < model()->columnCount(); ++column)
        others += columnWidth(column);
    const int description = std::max(widths_.narrowest_description, viewport()->width() - others);
    if (description == columnWidth(0))
        return;
    setColumnWidth(0, description);
    // The descriptions wrap anew at their new width.
    if (wordWrap() && isVisible())
        resizeRowsToContents();
}

void ParamGrid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    fit_columns();
}

namespace {

// A value cell holds a number: digits, a sign and separators. When the number of its
// characters times the widest of those fits the cell's room, it is surely one line.
bool surely_one_line(const QString& text, const QFontMetrics& metrics, int room) {
    static const QString number_chars = QStringLiteral("0123456789,.-+ \u00A0\u2212");
    int widest = 0;
    for (const QChar c : number_chars)
        widest = std::max(widest, metrics.horizontalAdvance(c));
    for (const QChar c : text)
        if (!number_chars.contains(c))
            return false;
    return text.size() * widest <= room;
}

} // namespace

int ParamGrid::sizeHintForRow(int row) const {
    const int columns = model() == nullptr ? 0 : model()->columnCount();
    if (columns < 2 || !wordWrap() || isColumnHidden(0) || isColumnHidden(1))
        return QTableView::sizeHintForRow(row);
    ensurePolished();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The room for text in a cell, as the style lays it out: a margin on either side and the
    // grid line, with two pixels to spare.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, this) + 1;
    const int lost = 2 * margin + (showGrid() ? 1 : 0) + 2;
    for (int column = 1; column < columns; ++column) {
        if (isColumnHidden(column))
            continue;
        const QString text = model()->index(row, column).data().toString();
        if (!surely_one_line(text, option.fontMetrics, columnWidth(column) - lost))
            return QTableView::sizeHintForRow(row);
    }
    // What was measured holds while the font and the description's width stay.
    if (option.font != measured_font_ || columnWidth(0) != measured_width_) {
        measured_font_ = option.font;
        measured_width_ = columnWidth(0);
        one_line_height_ = -1;
        description_heights_.clear();
    }
    const auto measure = [&](int column) {
        const QModelIndex index = model()->index(row, column);
        // The cell's own rectangle, as the view lays wrapped text out in it.
        option.rect =
            QRect(columnViewportPosition(column), rowViewportPosition(row),
                  columnWidth(column) - (showGrid() ? 1 : 0), std::max(1, rowHeight(row)));
        return itemDelegateForIndex(index)->sizeHint(option, index).height();
    };
    if (one_line_height_ < 0)
        one_line_height_ = measure(1);
    const QString description = model()->index(row, 0).data().toString();
    auto height = description_heights_.find(description);
    if (height == description_heights_.end())
        height = description_heights_.insert(description, measure(0));
    const int hint = std::max(*height, one_line_height_);
    return showGrid() ? hint + 1 : hint;
}
