#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// "Сетевой шлюз": the host, TCP port and kind of a network gateway to reach the drive through,
// with the gateways used last to pick from. The answer is a port name as the client takes it:
// "tcp://HOST:PORT" or "rtu+tcp://HOST:PORT".
class GatewayDialog : public QDialog {
    Q_OBJECT
public:
    // `recent`: port names of gateways used before, the latest first.
    GatewayDialog(const QStringList& recent, QWidget* parent = nullptr);

    QString port() const;
    // Fills the fields from a port name ("tcp://192.0.2.10:502").
    void set_port(const QString& port);

    QLineEdit* host_edit() const { return host_; }
    QSpinBox* tcp_port_box() const { return tcp_port_; }
    QComboBox* kind_box() const { return kind_; }
    QComboBox* recent_box() const { return recent_; }

    void accept() override;

private:
    QComboBox* recent_ = nullptr;
    QLineEdit* host_ = nullptr;
    QSpinBox* tcp_port_ = nullptr;
    QComboBox* kind_ = nullptr;
    QLabel* problem_ = nullptr;
};
