#include "ParamGrid.h"

#include <algorithm>

ParamGrid::ParamGrid(QWidget* parent) : QTableView(parent) {
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                    QAbstractItemView::EditKeyPressed);
}

void ParamGrid::keyboardSearch(const QString&) {}

void ParamGrid::set_description_width(int narrowest) {
    narrowest_description_ = narrowest;
    fit_description();
}

void ParamGrid::fit_description() {
    if (model() == nullptr || model()->columnCount() < 2)
        return;
    int others = 0;
    for (int column = 1; column < model()->columnCount(); ++column)
        others += columnWidth(column);
    setColumnWidth(0, std::max(narrowest_description_, viewport()->width() - others));
}

void ParamGrid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    fit_description();
}
