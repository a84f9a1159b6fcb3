#include "ParamGrid.h"

ParamGrid::ParamGrid(QWidget* parent) : QTableView(parent) {
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                    QAbstractItemView::EditKeyPressed);
}

void ParamGrid::keyboardSearch(const QString&) {}
