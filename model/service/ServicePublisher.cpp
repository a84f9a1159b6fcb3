/*
 * Publishes the drives of a PlantService, and the service's events, through the Send callback.
 * connected() republishes everything retained: first the service's meta and online, then each
 * drive's meta, backup_stale, last values and online state, then it flushes the EventQueue.
 * polled() and drive_changed() publish changes as they happen and do nothing while disconnected.
 * event() always queues and sends only when connected. online_ remembers each drive's last
 * published online state so that repeated polls resend nothing. Every message goes through send(),
 * which returns -1 without calling send_ while disconnected.
 */
#include "ServicePublisher.h"

#include "model/line/DriveStatus.h"
#include "model/service/PlantService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// Compact JSON, with no spaces or newlines, as both meta and event payloads.
QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// 7 significant digits, so 0.1f is sent as "0.1" rather than its double tail.
QByteArray number(float value) {
    return QByteArray::number(double(value), 'g', 7);
}

} // namespace

// run_ is the start time with milliseconds. online_ gets one entry, -1, for each drive present
// when the publisher is built.
ServicePublisher::ServicePublisher(QString prefix, QString service_id,
                                   const PlantService& service, Send send, std::size_t capacity)
    : prefix_(std::move(prefix)), service_id_(std::move(service_id)), service_(service),
      send_(std::move(send)), events_(capacity),
      run_(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)),
      online_(service.drives().size(), -1) {}

// The same device path as the service's own in connected(), plus "/online". going_offline() writes
// it too.
QString ServicePublisher::online_topic(const QString& prefix, const QString& service_id) {
    return prefix + QStringLiteral("/devices/") + topic_level(service_id) + QStringLiteral("/online");
}

// Each forbidden character is replaced in place, so the length is kept. For example "M+1#" becomes
// "M_1_". The prefix is never passed through this.
QString ServicePublisher::topic_level(const QString& tag) {
    QString level = tag;
    for (QChar& c : level)
        if (c == u'+' || c == u'#' || c == u'/' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u'_';
    return level;
}

// Only the tag is turned into a topic level; the prefix is used as given.
QString ServicePublisher::device(std::size_t drive) const {
    return prefix_ + QStringLiteral("/devices/") + topic_level(service_.drives()[drive].tag);
}

// The single gate for all publishing here: nothing reaches send_ before connected() or after
// connection_lost().
int ServicePublisher::send(const QString& topic, const QByteArray& payload, bool retain) {
    if (!connected_)
        return -1;
    return send_(topic, payload, retain);
}

// connected_ is set first, because every send below would return -1 otherwise.
void ServicePublisher::connected() {
    connected_ = true;
    const QString service = prefix_ + QStringLiteral("/devices/") + topic_level(service_id_);
    // Retained. The title falls back to the service id when the inventory has none.
    send(service + QStringLiteral("/meta"),
         json({{QStringLiteral("driver"), QStringLiteral("qmr-plant")},
               {QStringLiteral("title"), QJsonObject{{QStringLiteral("ru"),
                                                      service_.inventory().title.isEmpty()
                                                          ? service_id_
                                                          : service_.inventory().title}}},
               {QStringLiteral("drives"), int(service_.drives().size())},
               {QStringLiteral("run"), run_}}),
         true);
    send(online_topic(prefix_, service_id_), "online", true);
    for (std::size_t i = 0; i < service_.drives().size(); ++i) {
        // Resetting to -1 makes publish_online send again, since the broker may have lost what was
        // said before.
        online_[i] = -1;
        publish_meta(i);
        publish_backup(i);
        // The last values of a drive heard since the start, as they were.
        if (service_.drives()[i].last_answer_ms >= 0)
            publish_values(i);
        publish_online(i);
    }
    // Events go last, not retained, after every retained topic is back.
    events_.send([this](const QString& topic, const QByteArray& payload) {
        return send(topic, payload, false);
    });
}

void ServicePublisher::connection_lost() {
    // From now on, sends return -1 and the queue is told the link is gone.
    connected_ = false;
    events_.connection_lost();
}

// The id is the broker's message id returned by send_, so it matches what the queue was handed.
void ServicePublisher::acknowledged(int id) {
    events_.acknowledged(id);
}

void ServicePublisher::publish_meta(std::size_t drive) {
    const DriveWatch& watch = service_.drives()[drive];
    QJsonObject identity;
    for (const auto& [code, value] : watch.identity)
        identity.insert(code, int(value));
    QJsonObject meta{{QStringLiteral("driver"), QStringLiteral("qmr-plant")},
                     {QStringLiteral("title"), QJsonObject{{QStringLiteral("ru"), watch.tag}}},
                     {QStringLiteral("series"), watch.series},
                     {QStringLiteral("line"), watch.line},
                     {QStringLiteral("port"), watch.port},
                     {QStringLiteral("address"), watch.address},
                     {QStringLiteral("fingerprint"), identity}};
    // Only drives with a good backup carry last_backup.
    if (watch.last_backup)
        meta.insert(QStringLiteral("last_backup"), watch.last_backup->toString(Qt::ISODate));
    const QString base = device(drive);
    send(base + QStringLiteral("/meta"), json(meta), true);
    // Shared by the control lambda and bumped per call. status gets 1 and state gets 2, then the
    // live values follow served_live_values, with backup_stale last.
    int order = 1;
    const auto control = [&](const char* name, const QString& type, const char* units,
                             const QString& title) {
        QJsonObject m{{QStringLiteral("type"), type},
                      {QStringLiteral("readonly"), true},
                      {QStringLiteral("order"), order++},
                      {QStringLiteral("title"), QJsonObject{{QStringLiteral("ru"), title}}}};
        // A null or empty units string leaves the key out.
        if (units && *units)
            m.insert(QStringLiteral("units"), QString::fromUtf8(units));
        send(base + QStringLiteral("/controls/") + QString::fromUtf8(name) + QStringLiteral("/meta"),
             json(m), true);
    };
    control("status", QStringLiteral("value"), nullptr, QStringLiteral("Статус"));
    control("state", QStringLiteral("text"), nullptr, QStringLiteral("Состояние"));
    // Indexed by v in step with served_live_values, so both must stay in the same order.
    const QStringList titles{QStringLiteral("Uзпт"), QStringLiteral("Uвых"), QStringLiteral("Iвых"),
                             QStringLiteral("Pвых"), QStringLiteral("Mвых"), QStringLiteral("fтек")};
    for (std::size_t v = 0; v < served_live_values.size(); ++v)
        control(served_live_values[v].control, QStringLiteral("value"), served_live_values[v].units,
                titles[qsizetype(v)]);
    control("backup_stale", QStringLiteral("alarm"), nullptr,
            QStringLiteral("Резервная копия устарела"));
}

void ServicePublisher::publish_values(std::size_t drive) {
    const DriveWatch& watch = service_.drives()[drive];
    const QString controls = device(drive) + QStringLiteral("/controls/");
    // A NaN status sends neither the number nor its text from status_text.
    if (!std::isnan(watch.live[0])) {
        send(controls + QStringLiteral("status"), number(watch.live[0]), true);
        send(controls + QStringLiteral("state"), status_text(watch.live[0]).toUtf8(), true);
    }
    for (std::size_t v = 0; v < served_live_values.size(); ++v)
        if (!std::isnan(watch.live[v + 1]))
            send(controls + QString::fromUtf8(served_live_values[v].control),
                 number(watch.live[v + 1]), true);
}

void ServicePublisher::publish_online(std::size_t drive) {
    const DriveWatch& watch = service_.drives()[drive];
    // Online until it is lost: one missed reply does not make it offline. Nothing is said of a
    // drive neither heard nor given up yet.
    if (watch.last_answer_ms < 0 && !watch.lost)
        return;
    // A lost drive is offline even if it answered before. Otherwise it is online.
    const int online = watch.lost ? 0 : 1;
    // Unchanged since the last publish means nothing is sent, so each poll costs no messages.
    if (online == online_[drive])
        return;
    online_[drive] = online;
    const QString base = device(drive);
    send(base + QStringLiteral("/online"), online ? "online" : "offline", true);
    QStringList names{QStringLiteral("status"), QStringLiteral("state")};
    for (const LiveValueName& name : served_live_values)
        names << QString::fromUtf8(name.control);
    // "r" marks each value control while offline. Coming back sends an empty retained payload,
    // which in MQTT clears the retained error. backup_stale is not in the list.
    for (const QString& name : names)
        send(base + QStringLiteral("/controls/") + name + QStringLiteral("/meta/error"),
             online ? QByteArray() : QByteArray("r"), true);
}

void ServicePublisher::publish_backup(std::size_t drive) {
    // Retained "1" or "0", matching the alarm control declared in publish_meta.
    send(device(drive) + QStringLiteral("/controls/backup_stale"),
         service_.drives()[drive].stale ? "1" : "0", true);
}

void ServicePublisher::polled(std::size_t drive) {
    if (!connected_)
        return;
    // A poll that got no answer sends no values, but it may still change the online state when the
    // drive is lost.
    if (service_.drives()[drive].answered)
        publish_values(drive);
    publish_online(drive);
}

void ServicePublisher::drive_changed(std::size_t drive) {
    if (!connected_)
        return;
    // Meta and backup_stale are resent; values and online state wait for the next poll.
    publish_meta(drive);
    publish_backup(drive);
}

// Every event is queued, connected or not, so the queue decides what is kept while the broker is
// away.
void ServicePublisher::event(const ServiceEvent& event) {
    const QString topic = prefix_ + QStringLiteral("/devices/") + topic_level(service_id_) +
                          QStringLiteral("/events");
    // The queue supplies the sequence number to the builder.
    events_.add(topic, [&](quint64 seq) {
        QJsonObject object{{QStringLiteral("seq"), qint64(seq)},
                           {QStringLiteral("run"), run_},
                           {QStringLiteral("time"), event.time.toString(Qt::ISODateWithMs)},
                           {QStringLiteral("type"), event.type},
                           {QStringLiteral("text"), event.text}};
        if (!event.tag.isEmpty())
            object.insert(QStringLiteral("tag"), event.tag);
        // Data keys are inserted after the base fields, so a data key such as "type" would replace
        // the event's own.
        for (auto it = event.data.begin(); it != event.data.end(); ++it)
            object.insert(it.key(), it.value());
        return json(object);
    });
    if (connected_)
        events_.send([this](const QString& t, const QByteArray& payload) {
            return send(t, payload, false);
        });
}

// Retained "offline" for each drive, then for the service, while still connected. connected_ and
// online_ are left as they are.
void ServicePublisher::going_offline() {
    if (!connected_)
        return;
    for (std::size_t i = 0; i < service_.drives().size(); ++i)
        send(device(i) + QStringLiteral("/online"), "offline", true);
    send(online_topic(prefix_, service_id_), "offline", true);
}
