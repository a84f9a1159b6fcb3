#pragma once

#include <QByteArray>
#include <QString>

// Where and how to reach an MQTT broker. Anonymous and in the clear unless the settings file
// (MqttSecrets) gives a user or TLS.
struct MqttOptions {
    QString host = QStringLiteral("127.0.0.1");
    int port = 1883;
    QString client_id;
    int keepalive_s = 30;
    QString username;
    QString password;
    bool tls = false;
    QString ca_file;   // the broker's CA; empty with tls: the system's
    QString cert_file; // a client certificate, with key_file
    QString key_file;
    // Published by the broker for us when we vanish without a word.
    QString will_topic;
    QByteArray will_payload;
};

// "HOST:PORT", "[::1]:PORT" or "HOST" (port 1883) into `options`; false when it does not read.
bool parse_broker(const QString& text, MqttOptions* options);
