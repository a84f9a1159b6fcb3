#include "RecentGateways.h"

#include "modbus/PortAddress.h"

#include <QSettings>

namespace {

const QString key = QStringLiteral("ports/recent_gateways");

QSettings settings() {
    return QSettings(QStringLiteral("qmr-tool"), QStringLiteral("qmr-tool"));
}

} // namespace

QStringList recent_gateways() {
    QStringList kept;
    // Only what still reads as a gateway's address: the file may have been edited by hand.
    for (const QString& port : settings().value(key).toStringList()) {
        const auto address = parse_port(port);
        if (address && address->network() && !kept.contains(address->text()))
            kept << address->text();
    }
    return kept.mid(0, recent_gateway_count);
}

void remember_gateway(const QString& port) {
    QStringList ports = recent_gateways();
    ports.removeAll(port);
    ports.prepend(port);
    settings().setValue(key, ports.mid(0, recent_gateway_count));
}
