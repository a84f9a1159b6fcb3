#include "ParamGrid.h"

ParamGrid::ParamGrid(QWidget* parent) : QTableWidget(parent) {
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                    QAbstractItemView::EditKeyPressed);
}

void ParamGrid::keyboardSearch(const QString&) {}
