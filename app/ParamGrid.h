#pragma once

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

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int narrowest_description_ = 0;
};
