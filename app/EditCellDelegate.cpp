/*
 * Replaces the grid's own write-back of an edited line-edit cell with a call to the commit
 * callback, passing the cell's row, column and text.
 */
#include "EditCellDelegate.h"

#include <QLineEdit>

EditCellDelegate::EditCellDelegate(Commit commit, QObject* parent)
    : QStyledItemDelegate(parent), commit_(std::move(commit)) {}

void EditCellDelegate::setModelData(QWidget* editor, QAbstractItemModel*,
                                    const QModelIndex& index) const {
    if (const auto* line = qobject_cast<QLineEdit*>(editor))
        commit_(index.row(), index.column(), line->text());
}
