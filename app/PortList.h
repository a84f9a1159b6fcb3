#pragma once

#include <QComboBox>

#include <functional>

// The port selector. The ports are read again each time the list is opened, so that an adapter
// plugged in after start-up appears.
class PortList : public QComboBox {
    Q_OBJECT
public:
    explicit PortList(QWidget* parent);

    std::function<void()> before_opening = [] {};

    // The ports to offer: QMR_EXTRA_PORTS first, then the machine's serial ports.
    static QStringList available_ports();

    void showPopup() override;
};
