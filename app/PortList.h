#pragma once

#include <QComboBox>
#include <QStringList>

#include <functional>
#include <optional>

// The port selector. The ports are read again each time the list is opened, so that an adapter
// plugged in after start-up appears. Each item's text is the port's name, as the line is opened
// with it; the open list also shows what the engineer knows an adapter by (its description and
// serial number), offers the stable /dev/serial/by-id/ names, the gateways used last and, at
// its end, "Сетевой шлюз…", which asks for a gateway's address; a long name
// (/dev/serial/by-id/usb-FTDI_…-if00-port0) is shown elided in the middle, where the names of
// two adapters differ least, and whole in the tooltip and the open list.
class PortList : public QComboBox {
    Q_OBJECT
public:
    explicit PortList(QWidget* parent);

    std::function<void()> before_opening = [] {};
    // Asks for a gateway, given the ones used last; nothing when the engineer cancels. By
    // default the "Сетевой шлюз" dialog.
    std::function<std::optional<QString>(const QStringList& recent)> ask_gateway;

    // The ports to offer: QMR_EXTRA_PORTS first, then the machine's serial ports, each followed
    // by its /dev/serial/by-id/ name where there is one.
    static QStringList available_ports();
    // "FT232R USB UART · FTDI · № A5XK3RJT" for a serial port, "сетевой шлюз" for a gateway,
    // "постоянное имя для /dev/ttyUSB0" for a by-id name; empty when nothing is known.
    static QString describe(const QString& port);

    // Fills the list: `ports`, the gateways used last, "Сетевой шлюз…"; keeps the selection
    // where it can.
    void set_ports(const QStringList& ports);
    // Selects `port`, adding it (before "Сетевой шлюз…") when the list lacks it.
    void select_port(const QString& port);
    // Serial ports or gateways to choose from, besides "Сетевой шлюз…".
    bool has_ports() const { return count() > 1; }

    void showPopup() override;
    // The text the closed box shows for the current port.
    QString shown_text() const;

    static QString gateway_item_text();

signals:
    // A gateway was chosen through "Сетевой шлюз…".
    void gateway_chosen(const QString& port);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect text_rect() const;
    void on_activated(int index);
    int last_port_index_ = -1;
};
