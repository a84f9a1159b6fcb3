/*
 * Keeps events in order until the broker acknowledges them. add numbers and stores each event,
 * evicting the oldest beyond capacity. send hands over the unsent ones in order and stops at the
 * first refusal. connection_lost marks every event unsent, so the next send repeats them.
 * acknowledged removes the event that holds the broker's id.
 */
#include "EventQueue.h"

#include <algorithm>

quint64 EventQueue::add(const QString& topic,
                        const std::function<QByteArray(quint64 seq)>& payload) {
    // The number is used up even when the event is dropped, so last_sequence still counts it.
    const quint64 seq = next_++;
    if (capacity_ == 0) {
        ++dropped_;
        return seq;
    }
    while (events_.size() >= capacity_) {
        events_.pop_front();
        ++dropped_;
    }
    events_.push_back({seq, topic, payload(seq), false, {}});
    return seq;
}

void EventQueue::send(const Send& send) {
    for (Event& event : events_) {
        if (event.sent)
            continue;
        const int id = send(event.topic, event.payload);
        if (id < 0)
            return; // the broker went: the rest wait for the next connection
        event.sent = true;
        event.ids.push_back(id);
    }
}

void EventQueue::connection_lost() {
    // Ids are the connection's: a later message may get one of them.
    for (Event& event : events_) {
        event.sent = false;
        event.ids.clear();
    }
}

void EventQueue::acknowledged(int id) {
    const auto at = std::find_if(events_.begin(), events_.end(), [id](const Event& event) {
        return std::find(event.ids.begin(), event.ids.end(), id) != event.ids.end();
    });
    if (at != events_.end())
        events_.erase(at);
}
