#pragma once

#include <QByteArray>

#include <optional>

class PlantService;

// What the broker side adds to the metrics when there is a broker.
struct BrokerHealth {
    bool connected = false;
    quint64 events_waiting = 0;
    quint64 events_dropped = 0;
};

// The service's health in Prometheus' text exposition format (version 0.0.4): per drive its
// state, polls, the age of its last answer, its live values in base units and its backups; per
// line its exchanges, their time and its errors; the broker's link when there is one.
QByteArray service_metrics(const PlantService& service, const std::optional<BrokerHealth>& broker);
