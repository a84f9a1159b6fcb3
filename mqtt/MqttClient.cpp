/*
 * Wraps a libmosquitto client whose network loop runs on the library's own thread. start()
 * configures the handle and begins an asynchronous connect, then starts that thread. Until it
 * succeeds, publish returns -1. The static callbacks run on the library thread. They update the
 * atomic connected_ and unacked_ directly and post signals to the object's thread through
 * QMetaObject::invokeMethod. The destructor disconnects and stops the loop, and only after its
 * body does Deleter free the handle.
 */
#include "MqttClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <mosquitto.h>

#include <mutex>

namespace {

// The library keeps process-wide state (its SSL set-up) that it wants made once.
void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The library's description of its return code.
QString error_text(int rc) {
    return QString::fromUtf8(mosquitto_strerror(rc));
}

} // namespace

void MqttClient::Deleter::operator()(mosquitto* m) const {
    mosquitto_destroy(m);
}

MqttClient::MqttClient(MqttOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

// Disconnects and then stops the loop with force, so no callback runs into a half-destroyed
// object.
MqttClient::~MqttClient() {
    if (!handle_)
        return;
    mosquitto_disconnect(handle_.get());
    if (loop_running_)
        mosquitto_loop_stop(handle_.get(), true);
}

// error must be non-null, since it is written on every failure path.
bool MqttClient::start(QString* error) {
    init_library();
    const QByteArray id = options_.client_id.toUtf8();
    // An empty client id is passed as null, so the library makes one up. `this` becomes the user
    // data that the static callbacks cast back.
    handle_.reset(mosquitto_new(id.isEmpty() ? nullptr : id.constData(), true, this));
    if (!handle_) {
        *error = QStringLiteral("клиент MQTT не создан");
        return false;
    }
    mosquitto* m = handle_.get();
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m, &MqttClient::on_connect);
    mosquitto_disconnect_callback_set(m, &MqttClient::on_disconnect);
    mosquitto_publish_callback_set(m, &MqttClient::on_publish);
    // Reconnect backoff: 1 s first, growing exponentially up to 10 s.
    mosquitto_reconnect_delay_set(m, 1, 10, true);
    if (!options_.username.isEmpty()) {
        const QByteArray user = options_.username.toUtf8();
        const QByteArray password = options_.password.toUtf8();
        // An empty password is passed as null, so only the user name is sent.
        if (const int rc = mosquitto_username_pw_set(m, user.constData(),
                                                     password.isEmpty() ? nullptr : password.constData());
            rc != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("пользователь MQTT не принят: ") + error_text(rc);
            return false;
        }
    }
    if (options_.tls) {
        const auto file = [](const QString& path) {
            return path.isEmpty() ? QByteArray() : QFile::encodeName(path);
        };
        const QByteArray ca = file(options_.ca_file), cert = file(options_.cert_file),
                         key = file(options_.key_file);
        // Without a CA file, the system's certificates.
        const int rc = mosquitto_tls_set(m, ca.isEmpty() ? nullptr : ca.constData(),
                                         ca.isEmpty() ? "/etc/ssl/certs" : nullptr,
                                         cert.isEmpty() ? nullptr : cert.constData(),
                                         key.isEmpty() ? nullptr : key.constData(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("TLS не настроен: ") + error_text(rc);
            return false;
        }
    }
    if (!options_.will_topic.isEmpty()) {
        const QByteArray topic = options_.will_topic.toUtf8();
        // The last will goes out at QoS 1 and retained.
        if (const int rc = mosquitto_will_set(m, topic.constData(), int(options_.will_payload.size()),
                                              options_.will_payload.constData(), 1, true);
            rc != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("последняя воля MQTT не принята: ") + error_text(rc);
            return false;
        }
    }
    const QByteArray host = options_.host.toUtf8();
    // A broker that is not up yet is tried again by the library's thread.
    const int rc = mosquitto_connect_async(m, host.constData(), options_.port, options_.keepalive_s);
    // Only an invalid argument is fatal here. Any other error is left to the loop thread, which
    // keeps reconnecting.
    if (rc == MOSQ_ERR_INVAL) {
        *error = QStringLiteral("адрес брокера не принят: %1:%2").arg(options_.host).arg(options_.port);
        return false;
    }
    if (const int loop = mosquitto_loop_start(m); loop != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("поток MQTT не запущен: ") + error_text(loop);
        return false;
    }
    // Recorded so the destructor and disconnect_cleanly stop only a running loop.
    loop_running_ = true;
    return true;
}

int MqttClient::publish(const QString& topic, const QByteArray& payload, bool retain, int qos) {
    // Refuses before start() or while disconnected, so callers see -1 rather than a message queued
    // by the library.
    if (!handle_ || !connected_)
        return -1;
    int mid = 0;
    const QByteArray name = topic.toUtf8();
    const int rc = mosquitto_publish(handle_.get(), &mid, name.constData(), int(payload.size()),
                                     payload.constData(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS)
        return -1;
    // Only QoS 1 and 2 get a broker acknowledgement that on_publish counts down.
    if (qos > 0)
        ++unacked_;
    return mid;
}

void MqttClient::disconnect_cleanly(int wait_ms) {
    if (!handle_)
        return;
    const QDeadlineTimer deadline(wait_ms);
    // Polls every 10 ms on the caller's thread until nothing is unacknowledged, the link drops or
    // wait_ms runs out.
    while (connected_ && unacked_ > 0 && !deadline.hasExpired())
        QThread::msleep(10);
    mosquitto_disconnect(handle_.get());
    if (loop_running_) {
        // Without force, this waits for the library thread to finish after the disconnect.
        mosquitto_loop_stop(handle_.get(), false);
        loop_running_ = false;
    }
    connected_ = false;
}

void MqttClient::on_connect(mosquitto*, void* self, int rc) {
    auto* client = static_cast<MqttClient*>(self);
    // Non-zero means the broker refused, and it is reported as a disconnect with the CONNACK
    // reason.
    if (rc != 0) {
        QMetaObject::invokeMethod(client, [client, rc] {
            emit client->disconnected_from_broker(
                QString::fromUtf8(mosquitto_connack_string(rc)));
        });
        return;
    }
    client->connected_ = true;
    // A fresh connection starts the count again; acknowledgements from the old one will not come.
    client->unacked_ = 0;
    QMetaObject::invokeMethod(client, [client] { emit client->connected_to_broker(); });
}

void MqttClient::on_disconnect(mosquitto*, void* self, int rc) {
    auto* client = static_cast<MqttClient*>(self);
    client->connected_ = false;
    QMetaObject::invokeMethod(client, [client, rc] {
        // rc 0 means the disconnect was asked for, so the reason is empty.
        emit client->disconnected_from_broker(rc == 0 ? QString() : error_text(rc));
    });
}

void MqttClient::on_publish(mosquitto*, void* self, int mid) {
    auto* client = static_cast<MqttClient*>(self);
    // Never goes below zero, even for acknowledgements left over from before a reconnect reset the
    // count.
    if (client->unacked_ > 0)
        --client->unacked_;
    QMetaObject::invokeMethod(client, [client, mid] { emit client->delivered(mid); });
}
