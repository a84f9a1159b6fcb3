#pragma once

#include <QFont>
#include <QHash>
#include <QTableView>

// The parameter grid. Typed keys never move the selection: the view's search by typed text
// would jump to another parameter (typing "15" on P017 selects P3-18), and the next F2 would
// edit the wrong one. Typing on an editable cell starts editing it with the typed text.
class ParamGrid : public QTableView {
    Q_OBJECT
public:
    explicit ParamGrid(QWidget* parent);

    void keyboardSearch(const QString& search) override;
    // Opens the cell's editor again holding `text`: a refused value comes back for correction.
    void edit_again(const QModelIndex& index, const QString& text);

    struct ColumnWidths {
        int narrowest_description = 0;
        int value = 0; // each value column's
        int narrowest_value = 0;
        int row_header = 0;
        int narrowest_row_header = 0;
    };
    // The row headers and the value columns keep their usual widths while the grid has room
    // for them beside the description at its narrowest; on a narrow screen they give up room
    // down to their narrowest first. The description column takes what is left, never less
    // than its narrowest (a narrower grid scrolls instead).
    void set_column_widths(const ColumnWidths& widths);
    void fit_columns();

    // A row is as high as its description (column 0), the cell that wraps, or one line of the
    // grid's font: the other cells hold short numbers. A row with a number that may not fit
    // its cell is measured cell by cell. The descriptions' heights are kept while the font and
    // the description's width stay, so refilling the grid (a group, a filter, a read) measures
    // no text again. The same heights as measuring every cell.
    int sizeHintForRow(int row) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ColumnWidths widths_;
    int value_width_ = -1; // as last fitted: a column the engineer widened stays until it changes
    mutable QFont measured_font_;
    mutable int measured_width_ = -1;
    mutable int one_line_height_ = -1;
    mutable QHash<QString, int> description_heights_;
};
