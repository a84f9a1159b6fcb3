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
};
