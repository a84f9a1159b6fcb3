#include "PortList.h"

#include <QAbstractItemView>
#include <QDir>
#include <QScreen>
#include <QSerialPortInfo>
#include <QStyleOptionComboBox>
#include <QStylePainter>

PortList::PortList(QWidget* parent) : QComboBox(parent) {
    view()->setTextElideMode(Qt::ElideMiddle);
    connect(this, &QComboBox::currentTextChanged, this, &QWidget::setToolTip);
    connect(model(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                for (int row = first; row <= last; ++row)
                    setItemData(row, itemText(row), Qt::ToolTipRole);
            });
}

void PortList::showPopup() {
    before_opening();
    // The list opens as wide as its longest name, within the screen.
    int widest = width();
    for (int row = 0; row < count(); ++row)
        widest = std::max(widest, fontMetrics().horizontalAdvance(itemText(row)) +
                                      fontMetrics().averageCharWidth() * 4);
    if (const QScreen* s = screen())
        widest = std::min(widest, s->availableGeometry().width());
    view()->setMinimumWidth(widest);
    QComboBox::showPopup();
}

QStringList PortList::available_ports() {
    QStringList ports;
    for (const QString& path : qEnvironmentVariable("QMR_EXTRA_PORTS").split(QDir::listSeparator()))
        if (!path.isEmpty())
            ports << path;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        ports << info.portName();
#else
        ports << info.systemLocation();
#endif
    }
    return ports;
}

QRect PortList::text_rect() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField,
                                   this);
}

QString PortList::shown_text() const {
    return fontMetrics().elidedText(currentText(), Qt::ElideMiddle, text_rect().width());
}

void PortList::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = shown_text();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
