#include "ParamGrid.h"

#include <QLineEdit>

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
