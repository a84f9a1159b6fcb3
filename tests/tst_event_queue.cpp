// The service's events while the broker comes and goes: bounded, in order, each sent until the
// broker has it, a repeat with its own sequence number.
#include "model/service/EventQueue.h"

#include <QtTest>

namespace {

struct Sent {
    QString topic;
    QByteArray payload;
};

} // namespace

class tst_event_queue : public QObject {
    Q_OBJECT

private slots:
    void keeps_the_newest_and_sends_each_until_acknowledged() {
        EventQueue queue(3);
        const auto payload = [](quint64 seq) { return QByteArray::number(qulonglong(seq)); };
        for (int i = 0; i < 5; ++i)
            queue.add(QStringLiteral("events"), payload);
        QCOMPARE(queue.waiting(), std::size_t(3));
        QCOMPARE(queue.dropped(), quint64(2));
        QCOMPARE(queue.last_sequence(), quint64(5));

        // The broker takes two and goes away before the third.
        std::vector<Sent> sent;
        int next_id = 100;
        const auto send = [&](const QString& topic, const QByteArray& bytes) {
            if (sent.size() == 2)
                return -1;
            sent.push_back({topic, bytes});
            return next_id++;
        };
        queue.send(send);
        QCOMPARE(sent.size(), std::size_t(2));
        QCOMPARE(sent[0].payload, QByteArray("3")); // the oldest kept first
        QCOMPARE(sent[1].payload, QByteArray("4"));
        queue.acknowledged(100); // "3" arrived
        QCOMPARE(queue.waiting(), std::size_t(2));

        // Reconnected: what was not acknowledged goes again, with its own number.
        queue.connection_lost();
        std::vector<QByteArray> again;
        queue.send([&](const QString&, const QByteArray& bytes) {
            again.push_back(bytes);
            return next_id++;
        });
        QCOMPARE(again, (std::vector<QByteArray>{"4", "5"}));
        // An id of the connection before means nothing now.
        queue.acknowledged(101);
        QCOMPARE(queue.waiting(), std::size_t(2));
        queue.acknowledged(102);
        queue.acknowledged(103);
        QCOMPARE(queue.waiting(), std::size_t(0));
        // Sent once per connection: nothing left to send.
        queue.send([&](const QString&, const QByteArray&) -> int { QTest::qFail("sent twice", __FILE__, __LINE__); return -1; });
    }
};

QTEST_GUILESS_MAIN(tst_event_queue)
#include "tst_event_queue.moc"
