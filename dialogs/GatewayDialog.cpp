/*
 * Builds the gateway form and converts it to a port name and back. The constructor lays out an
 * optional list of recent gateways, then the host, TCP port and protocol kind. Picking a recent
 * entry runs set_port, which parses a port name with parse_port and fills the three fields. port()
 * assembles a PortAddress from the fields and renders it with text(). accept() checks that
 * rendered name with parse_port before the dialog may close; when the check fails, it shows the
 * reason in a red label instead.
 */
#include "GatewayDialog.h"

#include "modbus/PortAddress.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Serial device servers listen for RTU on a port of their own; 4001 is the usual first one.
constexpr int rtu_server_default_port = 4001;

} // namespace

GatewayDialog::GatewayDialog(const QStringList& recent, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Сетевой шлюз"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    recent_ = new QComboBox(this);
    recent_->addItems(recent);
    // The history box is shown and put into the form only when there is history; otherwise it
    // stays a hidden child.
    recent_->setVisible(!recent.isEmpty());
    if (!recent.isEmpty())
        form->addRow(QStringLiteral("Недавние:"), recent_);

    host_ = new QLineEdit(this);
    host_->setPlaceholderText(QStringLiteral("192.168.1.20"));
    form->addRow(QStringLiteral("Адрес шлюза:"), host_);
    tcp_port_ = new QSpinBox(this);
    tcp_port_->setRange(1, 65535);
    tcp_port_->setValue(modbus_tcp_default_port);
    form->addRow(QStringLiteral("Порт TCP:"), tcp_port_);
    kind_ = new QComboBox(this);
    kind_->addItems({QStringLiteral("Modbus TCP"), QStringLiteral("RTU через TCP")});
    form->addRow(QStringLiteral("Протокол:"), kind_);

    problem_ = new QLabel(this);
    problem_->setStyleSheet(QStringLiteral("color: #b00000"));
    problem_->setWordWrap(true);
    problem_->hide();
    layout->addWidget(problem_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Подключить"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &GatewayDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &GatewayDialog::reject);

    // The usual port of each kind, unless the engineer has typed another.
    connect(kind_, &QComboBox::currentIndexChanged, this, [this](int kind) {
        // Only one usual port is swapped for the other. For example, choosing kind 1 while the box
        // shows modbus_tcp_default_port sets 4001, but a typed 5000 stays as it is.
        const int usual = kind == 0 ? modbus_tcp_default_port : rtu_server_default_port;
        const int other = kind == 0 ? rtu_server_default_port : modbus_tcp_default_port;
        if (tcp_port_->value() == other)
            tcp_port_->setValue(usual);
    });
    // textActivated fires only on the user's choice, so the constructor fills the fields from the
    // latest entry itself.
    connect(recent_, &QComboBox::textActivated, this, &GatewayDialog::set_port);
    if (!recent.isEmpty())
        set_port(recent.front());
}

QString GatewayDialog::port() const {
    PortAddress address;
    address.kind =
        kind_->currentIndex() == 0 ? PortAddress::Kind::ModbusTcp : PortAddress::Kind::RtuOverTcp;
    address.host = host_->text().trimmed();
    // Brackets around an IPv6 literal are stripped so the address holds the bare host: "[::1]" (5
    // chars) becomes mid(1, 3), which is "::1".
    if (address.host.startsWith(u'[') && address.host.endsWith(u']'))
        address.host = address.host.mid(1, address.host.size() - 2);
    address.tcp_port = tcp_port_->value();
    return address.text();
}

void GatewayDialog::set_port(const QString& port) {
    const std::optional<PortAddress> address = parse_port(port);
    // A name that does not parse, or is not a network address, leaves every field untouched.
    if (!address || !address->network())
        return;
    kind_->setCurrentIndex(address->kind == PortAddress::Kind::ModbusTcp ? 0 : 1);
    host_->setText(address->host);
    tcp_port_->setValue(address->tcp_port);
}

void GatewayDialog::accept() {
    QString problem;
    // The empty host is checked first, so the message names the missing field rather than whatever
    // parse_port reports about the assembled name.
    if (host_->text().trimmed().isEmpty())
        problem = QStringLiteral("Укажите адрес шлюза.");
    else if (!parse_port(port(), &problem))
        problem = QStringLiteral("Неверный адрес шлюза: ") + problem + u'.';
    if (!problem.isEmpty()) {
        problem_->setText(problem);
        problem_->show();
        // The dialog stays open because QDialog::accept is not reached; the engineer corrects the
        // host and presses again.
        host_->setFocus();
        return;
    }
    QDialog::accept();
}
