#pragma once

#include "model/service/EventQueue.h"
#include "model/service/ServiceEvent.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

class PlantService;

// What a served plant says on an MQTT broker, after Wiren Board's convention: each drive is a
// device "/devices/<tag>" with a retained "meta" (series, line, address, identity, last backup)
// and retained controls "/devices/<tag>/controls/<name>" (status, state, the six live values,
// backup_stale), each with a retained "…/meta" (type, units, order) and "…/meta/error" ("r"
// while the drive does not answer). "/devices/<tag>/online" says "online" or "offline"; the
// service's own device "/devices/<id>" has "online" ("offline" is its last will) and "events",
// where each event is a JSON object with its sequence number. Every topic starts with the
// prefix, when there is one.
//
// Values are sent only while the broker is there and the last ones again when it comes back;
// events wait in a bounded queue until the broker acknowledges them.
class ServicePublisher {
public:
    // Hands a message to the broker at QoS 1: its id, or -1 when the broker is away.
    using Send = std::function<int(const QString& topic, const QByteArray& payload, bool retain)>;
    static constexpr std::size_t event_capacity = 1000;

    ServicePublisher(QString prefix, QString service_id, const PlantService& service, Send send,
                     std::size_t capacity = event_capacity);

    // "<prefix>/devices/<id>/online": the service's own, which its last will sets "offline".
    static QString online_topic(const QString& prefix, const QString& service_id);
    // A tag as a topic level: '+', '#' and control characters (and '/', which a tag never
    // holds) become '_'.
    static QString topic_level(const QString& tag);

    // The broker is there (again): every retained topic, the last values, the waiting events.
    void connected();
    void connection_lost();
    void acknowledged(int id);

    void polled(std::size_t drive);
    void drive_changed(std::size_t drive);
    void event(const ServiceEvent& event);
    // The service ends cleanly: every drive and the service "offline".
    void going_offline();

    const EventQueue& events() const { return events_; }

private:
    QString device(std::size_t drive) const;
    int send(const QString& topic, const QByteArray& payload, bool retain);
    void publish_meta(std::size_t drive);
    void publish_values(std::size_t drive);
    void publish_online(std::size_t drive);
    void publish_backup(std::size_t drive);

    QString prefix_;
    QString service_id_;
    const PlantService& service_;
    Send send_;
    EventQueue events_;
    QString run_; // the service's start, told apart from earlier runs' sequence numbers
    bool connected_ = false;
    std::vector<int> online_; // what "online" and the controls' errors say now: -1 not yet
};
