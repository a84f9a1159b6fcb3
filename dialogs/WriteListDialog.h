#pragma once

#include "model/changes/WriteList.h"

#include <QDialog>
#include <QList>
#include <QStringList>

class QLabel;
class QPushButton;
class QTableWidget;

// The one step before a write: what will be sent, in the order it goes (the communication
// settings last and marked), where the drive answers afterwards, and anything the engineer must
// decide before it goes. Its buttons are given; the last one changes nothing ("Отмена"), and
// Escape or closing the dialog presses it.
class WriteListDialog : public QDialog {
    Q_OBJECT
public:
    WriteListDialog(const QString& text, const QString& detail, const WriteList& list,
                    const QStringList& buttons, QWidget* parent = nullptr);

    // Shows the dialog and returns the index of the button pressed.
    int ask();

    QLabel* text_label = nullptr;
    QLabel* detail_label = nullptr; // hidden without a detail
    QTableWidget* table = nullptr; // Код, Описание, В ПЧ, Будет записано, Примечание
    QLabel* after_label = nullptr; // hidden when the drive stays on its line
    QLabel* outside_label = nullptr; // values beyond their limits, in red; hidden when none
    QList<QPushButton*> buttons;

private:
    int pressed_ = -1;
};
