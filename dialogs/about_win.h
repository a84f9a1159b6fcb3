#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

class QLabel;
class QPushButton;

// The "О программе" window: the maker's contact e-mail address and a link to the maker's web
// site. Built once by the main window and shown modally as often as asked.
class about_win : public QDialog {
    Q_OBJECT

public:
    explicit about_win(QWidget* parent = nullptr);

    // The maker's addresses, fixed when the program is built (QMR_WEB_ADDRESS,
    // QMR_EMAIL_ADDRESS).
    static QUrl web_address();
    static QString email_address();
    // "Версия 1.0": the program's version, as `qmr --version` prints it.
    static QString version_text();

    QLabel* label1;
    QLabel* label2;
    QLabel* version_label = nullptr; // "Версия 1.0"
    // Drawn as a link: green, orange while pressed, underlined; the window's only tab stop.
    QPushButton* linkLabel1;

    // Hands the web site address to the desktop's browser. If the desktop cannot open it,
    // nothing else happens: the window stays as it is.
    void linkLabel1_LinkClicked();

protected:
    void showEvent(QShowEvent* event) override;
};
