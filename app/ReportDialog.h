#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
struct Prompts;

// Asks where the commissioning report goes and whether it lists every parameter; the window
// then prints it (ReportPdf). "Сохранить" is offered once a file is named.
class ReportDialog : public QDialog {
    Q_OBJECT
public:
    ReportDialog(Prompts& prompts, const QString& proposed_file, QWidget* parent = nullptr);

    QLineEdit* file_edit = nullptr;
    QPushButton* browse_button = nullptr;
    QCheckBox* whole_set_box = nullptr;
    QPushButton* save_button = nullptr;

    // The file named, with ".pdf" added when it has no extension.
    QString file() const;
    bool whole_set() const;

private:
    void browse();
    Prompts& prompts_;
};
