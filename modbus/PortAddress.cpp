/*
 * Turns port names into PortAddress values and back again. parse_port treats any name without a
 * network scheme as a serial device. For a network name it strips the scheme, matches host and
 * optional port against one pattern, and applies the Modbus TCP default port. text() rebuilds the
 * name from the fields with the port always written out.
 */
#include "PortAddress.h"

#include <QRegularExpression>

namespace {

const QString tcp_scheme = QStringLiteral("tcp://");
const QString rtu_tcp_scheme = QStringLiteral("rtu+tcp://");

} // namespace

QString PortAddress::text() const {
    if (kind == Kind::Serial)
        return device;
    const QString shown_host = host.contains(u':') ? u'[' + host + u']' : host;
    return QStringLiteral("%1%2:%3")
        .arg(kind == Kind::ModbusTcp ? tcp_scheme : rtu_tcp_scheme, shown_host)
        .arg(tcp_port);
}

bool is_network_port(const QString& port) {
    return port.startsWith(tcp_scheme, Qt::CaseInsensitive) ||
           port.startsWith(rtu_tcp_scheme, Qt::CaseInsensitive);
}

std::optional<PortAddress> parse_port(const QString& port, QString* error) {
    const auto fail = [&](const QString& why) -> std::optional<PortAddress> {
        if (error != nullptr)
            *error = why;
        return std::nullopt;
    };
    PortAddress address;
    if (!is_network_port(port)) {
        address.device = port;
        return address;
    }
    const bool rtu = port.startsWith(rtu_tcp_scheme, Qt::CaseInsensitive);
    address.kind = rtu ? PortAddress::Kind::RtuOverTcp : PortAddress::Kind::ModbusTcp;
    const QString rest = port.mid((rtu ? rtu_tcp_scheme : tcp_scheme).size());

    // HOST, HOST:PORT, [IPv6] or [IPv6]:PORT; a host name of letters, digits, dots and dashes.
    static const QRegularExpression form(QStringLiteral(
        R"(^(?:\[([0-9A-Fa-f:.]+)\]|([A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?))(?::(\d{1,5}))?/?$)"));
    // Capture 1 is a bracketed IPv6 address, capture 2 a host name, capture 3 up to five port
    // digits; one trailing slash is accepted.
    const QRegularExpressionMatch m = form.match(rest);
    const QString example = rtu ? QStringLiteral("rtu+tcp://192.168.1.20:4001")
                                : QStringLiteral("tcp://192.168.1.20:502");
    if (!m.hasMatch())
        return fail(
            QStringLiteral("«%1» — не адрес сетевого шлюза; пример: %2").arg(port, example));
    address.host = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    if (m.captured(3).isEmpty()) {
        if (rtu)
            return fail(QStringLiteral("в «%1» не указан порт TCP; пример: %2").arg(port, example));
        address.tcp_port = modbus_tcp_default_port;
    } else {
        address.tcp_port = m.captured(3).toInt();
        // Five digits reach 99999 and "0" also matches, hence the range check.
        if (address.tcp_port < 1 || address.tcp_port > 65535)
            return fail(QStringLiteral("в «%1» порт TCP вне 1..65535").arg(port));
    }
    return address;
}
