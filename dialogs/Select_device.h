#pragma once

#include <QDialog>
#include <QString>

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

// The dialog in which the engineer picks the drive series. Only QMR is offered; confirming and
// closing the dialog both leave "QMR" as the answer. Built once by the main window and shown
// modally as often as asked.
class Select_device : public QDialog {
    Q_OBJECT

public:
    explicit Select_device(QWidget* parent = nullptr);

    QGroupBox* groupBox1;
    QRadioButton* rb_QMR;
    QPushButton* button1;
    QLabel* pb_QMR;

    // The chosen series' name; read after a modal showing has ended.
    QString return_name_dev() const;

    // "Подтвердить": confirms the series and closes the dialog.
    void button1_Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString select_dev;
};
