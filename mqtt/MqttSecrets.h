#pragma once

#include "mqtt/MqttOptions.h"

#include <QString>

// The broker's user, password and TLS files, from a settings file of its own ("key = value" a
// line, '#' comments): username, password, tls (yes/no), ca_file, cert_file, key_file. They are
// never taken from the command line, where any user sees them, nor from the inventory. The file
// must be a regular file of the user running the service that nobody else may read or write;
// otherwise it is refused, so that a password lying open is found at once rather than used.
// Adds them to `options`; the reason in Russian when the file is refused or does not read (the
// reason never quotes a value).
QString read_mqtt_secrets(const QString& path, MqttOptions* options);
