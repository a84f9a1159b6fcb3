#include "dialogs/Select_device.h"

#include "dialogs/DesignFont.h"
#include "dialogs/DialogImages.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

namespace {

const QString qmr_name = QStringLiteral("QMR");

} // namespace

Select_device::Select_device(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      select_dev(qmr_name) {
    setWindowTitle(QStringLiteral("Выбор устройства"));
    setFont(design_font(8.25));
    setAutoFillBackground(true);
    QPalette white_palette = palette();
    white_palette.setColor(QPalette::Window, Qt::white);
    setPalette(white_palette);

    // The group's orange and its bold 10 pt font are its content's too. A style sheet on the
    // group stops palette and font from passing down, so the content gets them itself.
    // The design's controls keep their places on a page of the design size; a larger dialog
    // keeps the page in its middle.
    auto* page = new QWidget(this);
    page->setFixedSize(design_size(578, 479));
    auto* centre = new QGridLayout(this);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(page, 0, 0, Qt::AlignCenter);
    resize(page->size());

    groupBox1 = new QGroupBox(QStringLiteral("Выбор устройства"), page);
    groupBox1->setObjectName(QStringLiteral("groupBox1"));
    groupBox1->setGeometry(design_rect(35, 61, 164, 334));
    const QFont group_font = design_font(10, true);
    QPalette group_palette = palette();
    for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        group_palette.setColor(role, QColor(255, 128, 0));
    groupBox1->setFont(group_font);
    // A single thin frame with the caption on its top line, on white.
    const int caption_middle = QFontMetrics(group_font).height() / 2;
    groupBox1->setStyleSheet(
        QStringLiteral("QGroupBox#groupBox1 { background-color: white; color: rgb(255, 128, 0);"
                       " border: 1px solid rgb(160, 160, 160); margin-top: %1px; }"
                       "QGroupBox#groupBox1::title { subcontrol-origin: margin;"
                       " subcontrol-position: top left; left: 6px; padding: 0px 2px;"
                       " background-color: white; }")
            .arg(caption_middle));

    rb_QMR = new QRadioButton(qmr_name, groupBox1);
    rb_QMR->setObjectName(QStringLiteral("rb_QMR"));
    rb_QMR->setFont(group_font);
    rb_QMR->setPalette(group_palette);
    rb_QMR->move(design_point(20, 33));
    rb_QMR->adjustSize();
    rb_QMR->setChecked(true);
    // A lone radio button would uncheck on a click; in an exclusive group it stays selected.
    auto* const series = new QButtonGroup(this);
    series->addButton(rb_QMR);

    button1 = new QPushButton(QStringLiteral("Подтвердить"), groupBox1);
    button1->setObjectName(QStringLiteral("button1"));
    button1->setFont(group_font);
    button1->setPalette(group_palette);
    button1->setGeometry(design_rect(15, 290, 137, 29));
    connect(button1, &QPushButton::clicked, this, &Select_device::button1_Click);

    pb_QMR = new QLabel(page);
    pb_QMR->setObjectName(QStringLiteral("pb_QMR"));
    pb_QMR->setGeometry(design_rect(261, 129, 255, 196));
    pb_QMR->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pb_QMR->setPixmap(qmr_device_picture());
    pb_QMR->setFocusPolicy(Qt::NoFocus);

    setTabOrder(rb_QMR, button1);
}

QString Select_device::return_name_dev() const {
    return select_dev;
}

void Select_device::button1_Click() {
    // The radio button is not consulted: QMR is the only series offered.
    select_dev = qmr_name;
    accept();
}

void Select_device::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        center_on_screen(this);
}
