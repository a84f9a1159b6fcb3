#pragma once

#include "model/series/SeriesCatalog.h"

#include <QDialog>
#include <QList>
#include <QString>

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

// The dialog in which the engineer picks the drive series: every series the tool found (the
// shipped ones and the engineer's own files, marked so), QMR first. A file that failed to load
// is listed with its first error and cannot be chosen. Confirming and closing the dialog both
// take the series selected. Built once by the main window and shown modally as often as asked.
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

    // The series to offer, `current` selected (QMR when it is not among them).
    void set_series(const QList<SeriesCatalog::Entry>& entries, const QString& current);
    // The buttons of the series offered, rb_QMR first; disabled ones stand for failed files.
    const QList<QRadioButton*>& series_buttons() const { return buttons_; }
    QLabel* errors_label = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void done_choosing();

    QString select_dev;
    QList<QRadioButton*> buttons_;
    class QButtonGroup* group_ = nullptr;
};
