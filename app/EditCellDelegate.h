#pragma once

#include <QStyledItemDelegate>

#include <functional>

// Hands the text of an edited cell to the window when the user leaves the cell, instead of
// writing it into the grid: the window checks it against the limits and rewrites the cell from
// the model.
class EditCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using Commit = std::function<void(int row, int column, const QString& text)>;

    EditCellDelegate(Commit commit, QObject* parent);

    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;

private:
    Commit commit_;
};
