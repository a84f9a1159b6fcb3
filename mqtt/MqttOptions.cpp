/*
 * Parses "host", "host:port" or "[ipv6]:port" into MqttOptions, with port 1883 by default, and
 * writes nothing on failure.
 */
#include "MqttOptions.h"

bool parse_broker(const QString& text, MqttOptions* options) {
    QString host = text.trimmed();
    int port = 1883;
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close < 0)
            return false;
        const QString rest = host.mid(close + 1);
        if (!rest.isEmpty()) {
            bool ok = false;
            // Anything after the bracket must be ":port". For example "[::1]x" fails, and "[::1]"
            // keeps 1883.
            if (!rest.startsWith(u':') || (port = rest.mid(1).toInt(&ok), !ok))
                return false;
        }
        host = host.mid(1, close - 1);
    } else if (const qsizetype colon = host.lastIndexOf(u':'); colon >= 0) {
        bool ok = false;
        port = host.mid(colon + 1).toInt(&ok);
        // A second colon fails, so a bare "::1" is refused and must be bracketed.
        if (!ok || host.indexOf(u':') != colon)
            return false;
        host = host.left(colon);
    }
    if (host.isEmpty() || port < 1 || port > 65535)
        return false;
    options->host = host;
    options->port = port;
    return true;
}
