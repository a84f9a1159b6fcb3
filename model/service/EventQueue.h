#pragma once

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

// Events kept until the broker has acknowledged them: each gets the next sequence number when
// it is added and keeps it however often it is sent, so that a consumer can drop repeats. At
// most `capacity` wait; a new one then pushes the oldest out, and the drops are counted.
class EventQueue {
public:
    // Hands a message to the broker: its id, or -1 when it could not be handed over.
    using Send = std::function<int(const QString& topic, const QByteArray& payload)>;

    explicit EventQueue(std::size_t capacity) : capacity_(capacity) {}

    // Adds an event; `payload` makes its message from its sequence number.
    quint64 add(const QString& topic, const std::function<QByteArray(quint64 seq)>& payload);
    // Sends every event not sent since the last connection, oldest first.
    void send(const Send& send);
    // The connection is gone: every event not acknowledged goes again after the next one.
    void connection_lost();
    // The broker has the message `id`.
    void acknowledged(int id);

    std::size_t waiting() const { return events_.size(); }
    quint64 dropped() const { return dropped_; }
    quint64 last_sequence() const { return next_ - 1; }

private:
    struct Event {
        quint64 seq;
        QString topic;
        QByteArray payload;
        bool sent = false;
        std::vector<int> ids; // the ids it was sent under on this connection
    };
    std::size_t capacity_;
    std::deque<Event> events_;
    quint64 next_ = 1;
    quint64 dropped_ = 0;
};
