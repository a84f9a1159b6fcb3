#pragma once

#include <QComboBox>

#include <functional>

// The port selector. The ports are read again each time the list is opened, so that an adapter
// plugged in after start-up appears. A long name (/dev/serial/by-id/usb-FTDI_…-if00-port0) is
// shown elided in the middle, where the names of two adapters differ least; the tooltip and the
// open list give it whole.
class PortList : public QComboBox {
    Q_OBJECT
public:
    explicit PortList(QWidget* parent);

    std::function<void()> before_opening = [] {};

    // The ports to offer: QMR_EXTRA_PORTS first, then the machine's serial ports.
    static QStringList available_ports();

    void showPopup() override;
    // The text the closed box shows for the current port.
    QString shown_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect text_rect() const;
};
