#pragma once

#include "dialogs/Prompts.h"
#include "model/changes/QMR_data.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QTableWidget;

// The parameters whose value in a configuration file differs from the value last read from the
// drive, in the grid's units, with the file's bad lines as the import lists them. Nothing is
// changed until the engineer loads the file, which runs the ordinary import.
class CompareWindow : public QWidget {
    Q_OBJECT
public:
    // `import_file` imports a file as the import button does.
    CompareWindow(QMR_data& model, Prompts& prompts,
                  std::function<void(const QString& path)> import_file, QWidget* parent = nullptr);

    QLabel* file_label = nullptr;
    QLabel* summary_label = nullptr;
    QTableWidget* table = nullptr;
    QPushButton* load_button = nullptr;
    QPushButton* close_button = nullptr;

    // Compares the file with the drive's values; false, with "Ошибка чтения файла" shown, when
    // the file cannot be read.
    bool compare_file(const QString& path);
    void load_Click();

private:
    QMR_data& model_;
    Prompts& prompts_;
    std::function<void(const QString&)> import_file_;
    QString path_;
};
