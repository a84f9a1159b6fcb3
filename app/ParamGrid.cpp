#include "ParamGrid.h"

#include <QLineEdit>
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
