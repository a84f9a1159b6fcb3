#pragma once

#include <QObject>
#include <QString>

class QTableView;

// Draws a caption on a grid's top-left corner button, which Qt leaves blank.
class CornerPainter : public QObject {
    Q_OBJECT
public:
    CornerPainter(QTableView* grid, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString text_;
};
