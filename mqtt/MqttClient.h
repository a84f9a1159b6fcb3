#pragma once

#include "mqtt/MqttOptions.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

struct mosquitto;

// A connection to an MQTT broker through libmosquitto, the one place that speaks it. The
// library's own thread keeps the connection and reconnects after a loss (1 s, then up to 10 s
// apart); what it reports comes to this object's thread as signals. Publishing is refused while
// the broker is away: what is worth keeping until it is back is the caller's to keep.
class MqttClient : public QObject {
    Q_OBJECT
public:
    explicit MqttClient(MqttOptions options, QObject* parent = nullptr);
    ~MqttClient() override; // disconnects (no last will then) and ends the library's thread

    // Starts connecting; the broker need not be up yet. False with the reason in Russian when
    // the options cannot be used (a TLS file that does not read, a client that cannot be made).
    bool start(QString* error);
    // The message's id, or -1 when it was not handed to the broker (not connected).
    int publish(const QString& topic, const QByteArray& payload, bool retain, int qos = 1);
    bool connected() const { return connected_; }
    // Messages handed over and not yet acknowledged by the broker (QoS 1).
    int unacknowledged() const { return unacked_; }
    // Says goodbye to the broker: the last will is not sent. Waits at most `wait_ms` for the
    // messages still unacknowledged.
    void disconnect_cleanly(int wait_ms);

signals:
    void connected_to_broker();
    // `reason`: the library's text; empty after disconnect_cleanly().
    void disconnected_from_broker(const QString& reason);
    // The broker has the message `id` (QoS 1: acknowledged).
    void delivered(int id);

private:
    static void on_connect(mosquitto*, void* self, int rc);
    static void on_disconnect(mosquitto*, void* self, int rc);
    static void on_publish(mosquitto*, void* self, int mid);

    struct Deleter {
        void operator()(mosquitto* m) const;
    };

    MqttOptions options_;
    std::unique_ptr<mosquitto, Deleter> handle_;
    std::atomic<bool> connected_ = false;
    std::atomic<int> unacked_ = 0;
    bool loop_running_ = false;
};
