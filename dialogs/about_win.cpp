/*
 * Builds the fixed-size grey "О программе" dialog: a caption, the e-mail address, a flat button
 * drawn as a link that opens the web address in the browser, and a version line along the foot.
 * The addresses and the version come from build-time macros through static functions, so they can
 * be read without building a window. Each show that the program itself starts recentres the
 * dialog.
 */
#include "dialogs/about_win.h"

#include "dialogs/DesignFont.h"
#include "dialogs/DialogImages.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

QUrl about_win::web_address() {
    return QUrl(QStringLiteral(QMR_WEB_ADDRESS));
}

QString about_win::email_address() {
    return QStringLiteral(QMR_EMAIL_ADDRESS);
}

about_win::about_win(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("О программе"));
    // Shown by the task switcher; a dialog's caption carries no icon.
    setWindowIcon(program_icon());
    setFont(design_font(8.25));
    setFixedSize(design_size(398, 361));
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(224, 224, 224));
    setPalette(grey);

    label1 = new QLabel(QStringLiteral("По всем вопросам обращайтесь на эл. почту:"), this);
    label1->setObjectName(QStringLiteral("label1"));
    label1->setFont(design_font(9.75));
    label1->move(design_point(60, 76));
    label1->adjustSize();

    label2 = new QLabel(this);
    label2->setObjectName(QStringLiteral("label2"));
    // Plain text, so characters such as < or & in the address are shown as they are and not read
    // as markup.
    label2->setTextFormat(Qt::PlainText);
    label2->setText(email_address());
    label2->setFont(design_font(14));
    label2->setAlignment(Qt::AlignCenter);
    QPalette black_text = label2->palette();
    black_text.setColor(QPalette::WindowText, Qt::black);
    label2->setPalette(black_text);
    label2->adjustSize();
    // The address is a build setting of any length: keep it centred where the design centres
    // it rather than growing to the right from the design's left edge.
    const QRect designed = design_rect(114, 107, 165, 24);
    // Example with the rect as designed: its centre x is (114 + 278) / 2 = 196, so a label 250 px
    // wide starts at 71. qMax keeps a very wide label from starting left of the window edge.
    label2->move(qMax(0, designed.center().x() - label2->width() / 2), designed.y());

    linkLabel1 = new QPushButton(QStringLiteral("Перейти на сайт Pelmora"), this);
    linkLabel1->setObjectName(QStringLiteral("linkLabel1"));
    QFont link_font = design_font(14);
    link_font.setUnderline(true);
    linkLabel1->setFont(link_font);
    linkLabel1->setFlat(true);
    linkLabel1->setCursor(Qt::PointingHandCursor);
    linkLabel1->setStyleSheet(
        QStringLiteral("QPushButton#linkLabel1 { color: rgb(0, 192, 0); background: transparent;"
                       " border: none; padding: 0px; }"
                       "QPushButton#linkLabel1:pressed { color: rgb(255, 128, 0); }"));
    linkLabel1->move(design_point(88, 255));
    linkLabel1->adjustSize();
    connect(linkLabel1, &QPushButton::clicked, this, &about_win::linkLabel1_LinkClicked);

    version_label = new QLabel(version_text(), this);
    version_label->setObjectName(QStringLiteral("version_label"));
    version_label->setFont(design_font(9.75));
    version_label->setAlignment(Qt::AlignCenter);
    version_label->setGeometry(design_rect(0, 310, 398, 20));
}

QString about_win::version_text() {
    return QStringLiteral("Версия %1").arg(QStringLiteral(QMR_VERSION));
}

void about_win::linkLabel1_LinkClicked() {
    // No browser or no handler for web addresses: openUrl says false and the program goes on.
    QDesktopServices::openUrl(web_address());
}

void about_win::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, as when a minimised window is restored; a
    // window the user has moved is then left where it is.
    if (!event->spontaneous())
        center_on_screen(this);
}
