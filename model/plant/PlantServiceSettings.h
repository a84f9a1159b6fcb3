#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// How `qmr-cli plant serve` watches a plant, as its inventory's optional "service" block says;
// options on the command line take precedence. Secrets (broker user, password, TLS keys) never
// live here: they come from a settings file of their own that only its owner may read.
struct PlantServiceSettings {
    int poll_ms = 1000;        // each drive's status and live values, this often
    QString mqtt;              // the broker "HOST:PORT"; empty: no broker
    QString prefix;            // put before "/devices/…"; empty: none
    QString client_id;         // the service's client id and device id; empty: "qmr-plant"
    QString mqtt_settings;     // the broker's secrets file (MqttSecrets), relative to the inventory
    QString metrics;           // "HOST:PORT" of /metrics; empty: none
    qint64 backup_every_s = 0; // 0: no scheduled backups
    qint64 stale_after_s = 0;  // 0: a backup never goes stale

    bool operator==(const PlantServiceSettings&) const = default;
};

// "90s", "15m", "12h", "7d" or a number of seconds: the seconds; nothing for anything else (a
// zero, a negative or an overflowing duration too).
std::optional<qint64> parse_duration(const QString& text);

// The "service" block: nothing, with every error in *errors (as "key: why"), when a key is
// unknown or a value does not read.
std::optional<PlantServiceSettings> read_service_settings(const QJsonObject& object,
                                                          QStringList* errors);
