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

    // The description column takes what the grid gains beyond the other columns, never less
    // than `narrowest` (a narrower grid scrolls instead).
    void set_description_width(int narrowest);
    void fit_description();

    // A row is as high as its description (column 0), the cell that wraps, or one line of the
    // grid's font: the other cells hold short numbers. A row with a number that may not fit
    // its cell is measured cell by cell. The descriptions' heights are kept while the font and
    // the description's width stay, so refilling the grid (a group, a filter, a read) measures
    // no text again. The same heights as measuring every cell.
    int sizeHintForRow(int row) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int narrowest_description_ = 0;
    mutable QFont measured_font_;
    mutable int measured_width_ = -1;
    mutable int one_line_height_ = -1;
    mutable QHash<QString, int> description_heights_;
};
