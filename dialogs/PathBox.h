#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

// A folder the desktop could not show: its path to read or select, and a button that puts it
// on the clipboard for a file manager or a terminal of the engineer's choice.
class PathBox : public QDialog {
    Q_OBJECT
public:
    PathBox(const QString& text, const QString& path, QWidget* parent = nullptr);

    QLineEdit* path_field = nullptr;
    QPushButton* copy_button = nullptr; // "Копировать путь"
    QPushButton* close_button = nullptr;
};
