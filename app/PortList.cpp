#include "PortList.h"

#include <QDir>
#include <QSerialPortInfo>

PortList::PortList(QWidget* parent) : QComboBox(parent) {}

void PortList::showPopup() {
    before_opening();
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
