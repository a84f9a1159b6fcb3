#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <functional>

// A small HTTP/1.x server for one page: GET /metrics answers with `page()` in Prometheus' text
// format; anything else gets 404 or 405. A request is read up to 8 KiB and for at most 10 s;
// every answer closes the connection, so no client holds more than one socket for long.
class MetricsServer : public QObject {
    Q_OBJECT
public:
    explicit MetricsServer(std::function<QByteArray()> page, QObject* parent = nullptr);

    // "HOST:PORT", "[::1]:PORT" or ":PORT"/"PORT" (loopback); false with the reason in Russian.
    bool listen(const QString& where, QString* error);
    quint16 port() const { return server_.serverPort(); }
    QHostAddress address() const { return server_.serverAddress(); }

private:
    void accept();

    std::function<QByteArray()> page_;
    QTcpServer server_;
};
