/*
 * Serves one metrics page over HTTP. listen parses the address and binds the server. accept sets
 * up each incoming socket: its request is collected in the socket's "request" property across
 * readyRead calls until a blank line ends the headers. The socket is then answered once, marked
 * "answered" and disconnected. A single-shot timer tied to the socket aborts a client still
 * connected after request_wait_ms.
 */
#include "MetricsServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr qint64 max_request_bytes = 8 * 1024;
constexpr int request_wait_ms = 10000;

// Content-Length is always the full body's length, also for HEAD, whose body is cut off
// afterwards.
QByteArray response(const QByteArray& status, const QByteArray& type, const QByteArray& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

MetricsServer::MetricsServer(std::function<QByteArray()> page, QObject* parent)
    : QObject(parent), page_(std::move(page)) {
    connect(&server_, &QTcpServer::newConnection, this, &MetricsServer::accept);
}

bool MetricsServer::listen(const QString& where, QString* error) {
    // When only a port is given, as ":9100" or "9100", the loopback host is kept.
    QString host = QStringLiteral("127.0.0.1");
    QString port_text = where.trimmed();
    // Bracketed IPv6: "[::1]:9100" gives host "::1" and port "9100".
    if (port_text.startsWith(u'[')) {
        const qsizetype close = port_text.indexOf(QStringLiteral("]:"));
        if (close < 0) {
            *error = QStringLiteral("--metrics: ожидается АДРЕС:ПОРТ, получено %1").arg(where);
            return false;
        }
        host = port_text.mid(1, close - 1);
        port_text = port_text.mid(close + 2);
    } else if (const qsizetype colon = port_text.lastIndexOf(u':'); colon >= 0) {
        // The split is at the last colon; a colon at the very start keeps the loopback host.
        if (colon > 0)
            host = port_text.left(colon);
        port_text = port_text.mid(colon + 1);
    }
    bool ok = false;
    const int port = port_text.toInt(&ok);
    QHostAddress address;
    // "localhost" is mapped by hand because setAddress takes only IP text.
    if (host == u"localhost")
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host))
        ok = false;
    // A port text that is empty or not a number leaves ok false; port 0 lets the system choose a
    // port, which port() reads back.
    if (!ok || port < 0 || port > 65535) {
        *error = QStringLiteral("--metrics: ожидается АДРЕС:ПОРТ (адрес — IP), получено %1").arg(where);
        return false;
    }
    if (!server_.listen(address, quint16(port))) {
        *error = QStringLiteral("--metrics %1: %2").arg(where, server_.errorString());
        return false;
    }
    return true;
}

void MetricsServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // A socket deletes itself once disconnected. The time-out below has the socket as its
        // context, so it is dropped with a socket that was deleted first.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A client that never finishes its request is let go.
        QTimer::singleShot(request_wait_ms, socket, [socket] { socket->abort(); socket->deleteLater(); });
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // After the answer, any further bytes are read and thrown away.
            if (socket->property("answered").toBool()) {
                socket->readAll();
                return;
            }
            QByteArray request = socket->property("request").toByteArray();
            // Reads at most one byte past the limit, so an oversized request shows: with 8000
            // bytes kept, up to 193 more are read.
            request += socket->read(max_request_bytes + 1 - request.size());
            if (request.size() > max_request_bytes) {
                socket->setProperty("answered", true);
                socket->write(response("431 Request Header Fields Too Large", "text/plain", {}));
                socket->disconnectFromHost();
                return;
            }
            // Headers may end with CRLF pairs or with bare LFs.
            if (!request.contains("\r\n\r\n") && !request.contains("\n\n")) {
                socket->setProperty("request", request);
                return;
            }
            socket->setProperty("answered", true);
            // "GET /metrics?x=1 HTTP/1.1\r" trims to three parts; the query is then cut, so the
            // path is "/metrics".
            const QList<QByteArray> first = request.left(request.indexOf('\n')).trimmed().split(' ');
            QByteArray path = first.value(1);
            if (const qsizetype query = path.indexOf('?'); query >= 0)
                path.truncate(query);
            if (first.size() != 3 || !first[2].startsWith("HTTP/1."))
                socket->write(response("400 Bad Request", "text/plain", {}));
            else if (first[0] != "GET" && first[0] != "HEAD")
                socket->write(response("405 Method Not Allowed", "text/plain", {}));
            else if (path != "/metrics")
                socket->write(response("404 Not Found", "text/plain", "/metrics\n"));
            else {
                QByteArray answer =
                    response("200 OK", "text/plain; version=0.0.4; charset=utf-8", page_());
                // HEAD keeps the headers through the blank line and drops the body.
                if (first[0] == "HEAD")
                    answer.truncate(answer.indexOf("\r\n\r\n") + 4);
                socket->write(answer);
            }
            socket->disconnectFromHost();
        });
    }
}
