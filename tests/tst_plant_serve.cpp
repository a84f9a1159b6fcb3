// qmr-cli plant serve against its real peers: Debian's mosquitto broker on 127.0.0.1 at a free
// port, simulated gateways, Prometheus' promtool.
#include "sim/DriveSim.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <map>
#include <memory>

namespace {

// Upper bound for every QTRY wait and blocking process wait in these tests. Polls, backoffs,
// backups and broker restarts all have to finish inside it.
constexpr int wait_ms = 60000;

// Binding port 0 makes the OS pick an unused port, and the probe releases it on return. The port
// is therefore only likely to be free, not reserved. Returns 0 if listening fails.
int free_port() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// QVERIFY and QCOMPARE in a helper only return from the helper. The calling test keeps running,
// but QtTest has already recorded the failure.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Debian's mosquitto on 127.0.0.1, anonymous, nothing kept between its runs.
class Broker {
public:
    // The port is chosen once, at construction, and written into the config. Later calls to stop()
    // and start() bring mosquitto back on the same address, so the service's reconnection finds
    // it.
    explicit Broker(const QString& dir) : config_(dir + QStringLiteral("/mosquitto.conf")) {
        port_ = free_port();
        write_file(config_, "listener " + QByteArray::number(port_) +
                                " 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n");
    }
    ~Broker() { stop(); }

    int port() const { return port_; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

    // Started and taking connections.
    bool start() {
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), config_});
        if (!process_->waitForStarted())
            return false;
        for (int i = 0; i < 200; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, quint16(port_));
            if (socket.waitForConnected(200))
                return true;
            QTest::qWait(50);
        }
        return false;
    }
    // Sends SIGTERM first and gives it 10 s, then kills. Resetting the pointer makes a second
    // stop() a no-op, and lets start() create a fresh process.
    void stop() {
        if (!process_)
            return;
        process_->terminate();
        if (!process_->waitForFinished(10000))
            process_->kill();
        process_->waitForFinished();
        process_.reset();
    }

private:
    QString config_;
    int port_ = 0;
    // Null whenever the broker is not running.
    std::unique_ptr<QProcess> process_;
};

// One message as mosquitto_sub printed it.
struct Message {
    bool retained = false;
    QString topic;
    QString payload;
};

// mosquitto_sub on every topic at QoS 1, collecting what arrives.
class Subscriber : public QObject {
public:
    // Standard output arrives in arbitrary chunks, so it is buffered and split only at complete
    // newlines. The format prints retained flag, topic and payload separated by tabs. Fields from
    // the third on are rejoined because a payload may itself contain tabs. Lines with fewer than
    // three fields are dropped.
    explicit Subscriber(int port) {
        connect(&process_, &QProcess::readyReadStandardOutput, this, [this] {
            buffer_ += process_.readAllStandardOutput();
            qsizetype end;
            while ((end = buffer_.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(buffer_.left(end));
                buffer_.remove(0, end + 1);
                const QStringList parts = line.split(u'\t');
                if (parts.size() >= 3)
                    messages.push_back({parts[0] == u"1", parts[1], parts.mid(2).join(u'\t')});
            }
        });
        process_.start(QStringLiteral("mosquitto_sub"),
                       {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                        QString::number(port), QStringLiteral("-q"), QStringLiteral("1"),
                        QStringLiteral("-t"), QStringLiteral("#"), QStringLiteral("-F"),
                        QStringLiteral("%r\t%t\t%p")});
        // Only waits for the process to start, not for the subscription to be granted. Tests
        // therefore check through QTRY waits or retained messages.
        process_.waitForStarted();
    }
    // Killed outright; its output is no longer needed.
    ~Subscriber() override {
        process_.kill();
        process_.waitForFinished();
    }

    // The last message on `topic`; none yet: nothing.
    std::optional<Message> last(const QString& topic) const {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if (it->topic == topic)
                return *it;
        return std::nullopt;
    }
    // Only messages on the events topic are decoded. A payload that is not a JSON object yields an
    // empty QJsonObject rather than being skipped.
    std::vector<QJsonObject> events() const {
        std::vector<QJsonObject> list;
        for (const Message& m : messages)
            if (m.topic == u"/devices/qmr-plant/events")
                list.push_back(QJsonDocument::fromJson(m.payload.toUtf8()).object());
        return list;
    }

    // Public so a test can note its size and then look only at messages that arrived afterwards.
    std::vector<Message> messages;

private:
    QProcess process_;
    QByteArray buffer_;
};

// qmr-cli plant serve, its journal collected.
class Service : public QObject {
public:
    // Standard error is appended to the journal only when the Qt event loop runs, that is inside
    // qWait or QTRY loops. Code reading journal must wait through those. QMR_CLI_EXE is a
    // build-time path to the executable.
    explicit Service(const QStringList& arguments) {
        connect(&process_, &QProcess::readyReadStandardError, this,
                [this] { journal += QString::fromUtf8(process_.readAllStandardError()); });
        process_.start(QStringLiteral(QMR_CLI_EXE),
                       QStringList{QStringLiteral("plant"), QStringLiteral("serve")} + arguments);
        process_.waitForStarted();
    }
    // A service that already exited, as in the settings-file test, is left alone.
    ~Service() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    QProcess& process() { return process_; }

    // The port of /metrics, from the journal.
    int metrics_port() {
        static const QRegularExpression pattern(QStringLiteral("/metrics: http://127.0.0.1:(\\d+)/"));
        QRegularExpressionMatch match;
        for (int i = 0; i < 600 && !(match = pattern.match(journal)).hasMatch(); ++i)
            QTest::qWait(50);
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }
    // GET /metrics: the body; empty when it does not answer.
    QByteArray scrape() {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(metrics_port()));
        if (!socket.waitForConnected(5000))
            return {};
        socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray reply;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
            reply += socket.readAll();
        reply += socket.readAll();
        const qsizetype body = reply.indexOf("\r\n\r\n");
        return reply.startsWith("HTTP/1.1 200") && body >= 0 ? reply.mid(body + 4) : QByteArray();
    }
    // A sample of the metrics: `name{...tag="TAG"...}`; NaN when there is none.
    double sample(const QByteArray& metrics, const QString& name, const QString& tag) {
        const QRegularExpression pattern(QStringLiteral("^%1\\{tag=\"%2\"[^}]*\\} (\\S+)$")
                                             .arg(QRegularExpression::escape(name),
                                                  QRegularExpression::escape(tag)),
                                         QRegularExpression::MultilineOption);
        const auto match = pattern.match(QString::fromUtf8(metrics));
        return match.hasMatch() ? match.captured(1).toDouble() : std::nan("");
    }

    QString journal;

private:
    QProcess process_;
};

// Tag and address are pasted into the JSON text as they are. Tags used here contain no quotes or
// backslashes.
QByteArray drive_json(const QString& tag, int address) {
    return "{\"tag\": \"" + tag.toUtf8() + "\", \"address\": " + QByteArray::number(address) +
           ", \"series\": \"QMR\"}";
}

} // namespace

// One temporary directory serves every test. Each test writes its inventory under its own name,
// while the broker config and settings file names are reused.
class tst_plant_serve : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // An inventory of one gateway line with `drives` (tag, address) and the service's block.
    QString plant(const QString& name, const QString& port, const QList<QPair<QString, int>>& drives,
                  int timeout_ms = 400) {
        // Builds the comma-separated drives array. The single line uses timeout_ms, 400 ms unless
        // the caller passes another.
        QByteArray list;
        for (const auto& [tag, address] : drives)
            list += (list.isEmpty() ? "" : ", ") + drive_json(tag, address);
        const QString path = dir.filePath(name);
        write_file(path, "{\"format\": 1, \"title\": \"Тест\", \"lines\": [{\"name\": \"line1\", "
                         "\"port\": \"" + port.toUtf8() + "\", \"timeout_ms\": " +
                             QByteArray::number(timeout_ms) + ", \"drives\": [" + list + "]}]}");
        return path;
    }

private slots:
    // Every later file path comes from dir, so nothing can run without it.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // The topics and payloads the README documents, retained where it says, and the service's
    // last will when it is killed.
    void publishes_the_documented_topics() {
        // The broker must accept connections before the service starts. Otherwise the first
        // connection attempt would find nothing.
        Broker broker(dir.path());
        QVERIFY(broker.start());
        DriveSim::Options options;
        options.transport = DriveSim::Transport::ModbusTcp;
        // Only Вент-9, address 9 in the inventory, is expected to go unanswered. The checks below
        // expect it offline with a read error, while the other two report values.
        options.more_addresses = {2};
        DriveSim gateway(options);
        gateway.start();
        gateway.set_reg(0x1002, 5403); // Udc 540,3 V
        gateway.set_reg(0x1007, 2500); // 25,00 Hz
        const QString path = plant(QStringLiteral("topics.json"), gateway.port(),
                                   {{QStringLiteral("Насос-1"), 1}, {QStringLiteral("Насос-2"), 2},
                                    {QStringLiteral("Вент-9"), 9}});
        // Started before the service so it also catches the non-retained drive_lost event, which
        // the later subscriber never sees.
        Subscriber live(broker.port());
        Service service({path, QStringLiteral("--mqtt"), broker.address(), QStringLiteral("--metrics"),
                         QStringLiteral("127.0.0.1:0"), QStringLiteral("--poll-ms"),
                         QStringLiteral("300")});
        // The drive that is not there is given up after three polls.
        QTRY_VERIFY_WITH_TIMEOUT(live.last(QStringLiteral("/devices/Вент-9/online")).has_value(), wait_ms);

        // A watcher that comes later gets the retained state.
        Subscriber late(broker.port());
        // A subscriber created after publication receives only retained messages, so the retained
        // flag proves the broker kept the value. A failed QVERIFY here only leaves the lambda, and
        // the loop goes on to check the other topics.
        const auto check = [&](const QString& topic, const QString& pattern) {
            QTRY_VERIFY2_WITH_TIMEOUT(late.last(topic).has_value(), qPrintable(topic), wait_ms);
            const Message m = *late.last(topic);
            QVERIFY2(m.retained, qPrintable(topic));
            QVERIFY2(QRegularExpression(pattern).match(m.payload).hasMatch(),
                     qPrintable(topic + u' ' + m.payload));
        };
        // Accepts an integer or a decimal with an optional minus sign, with no exponent.
        const QString number = QStringLiteral("^-?\\d+(\\.\\d+)?$");
        // The values set on the simulator come back scaled. 5403 is published as 540.3, and 2500
        // as 25 with no trailing zeros.
        const QList<QPair<QString, QString>> table{
            {QStringLiteral("/devices/qmr-plant/online"), QStringLiteral("^online$")},
            {QStringLiteral("/devices/qmr-plant/meta"), QStringLiteral("\"driver\":\"qmr-plant\"")},
            {QStringLiteral("/devices/Насос-1/meta"),
             QStringLiteral("\"address\":1.*\"line\":\"line1\".*\"series\":\"QMR\"")},
            {QStringLiteral("/devices/Насос-2/meta"), QStringLiteral("\"address\":2")},
            {QStringLiteral("/devices/Насос-1/online"), QStringLiteral("^online$")},
            {QStringLiteral("/devices/Вент-9/online"), QStringLiteral("^offline$")},
            {QStringLiteral("/devices/Вент-9/controls/udc/meta/error"), QStringLiteral("^r$")},
            {QStringLiteral("/devices/Насос-1/controls/udc"), QStringLiteral("^540\\.3$")},
            {QStringLiteral("/devices/Насос-1/controls/freq"), QStringLiteral("^25$")},
            {QStringLiteral("/devices/Насос-2/controls/iout"), number},
            {QStringLiteral("/devices/Насос-1/controls/status"), number},
            {QStringLiteral("/devices/Насос-1/controls/state"), QStringLiteral("\\S")},
            {QStringLiteral("/devices/Насос-1/controls/udc/meta"),
             QStringLiteral("\"readonly\":true.*\"type\":\"value\".*\"units\":\"V\"")},
            {QStringLiteral("/devices/Насос-1/controls/freq/meta"), QStringLiteral("\"units\":\"Hz\"")},
            {QStringLiteral("/devices/Насос-1/controls/backup_stale"), QStringLiteral("^0$")},
        };
        // Each row is checked independently, so one run reports every topic that fails.
        for (const auto& [topic, pattern] : table)
            check(topic, pattern);
        // Events are not retained: the one that came while watching.
        const std::vector<QJsonObject> events = live.events();
        // Exactly one event is expected, the loss of Вент-9, and its sequence number is 1.
        // Numbering therefore starts at 1.
        QCOMPARE(events.size(), std::size_t(1));
        QCOMPARE(events[0].value(QStringLiteral("type")).toString(), QStringLiteral("drive_lost"));
        QCOMPARE(events[0].value(QStringLiteral("tag")).toString(), QStringLiteral("Вент-9"));
        QCOMPARE(events[0].value(QStringLiteral("seq")).toInt(), 1);

        // /metrics carries every drive and passes Prometheus' own check.
        const QByteArray metrics = service.scrape();
        // The unanswered drive must still have a sample, not be missing from the output.
        for (const QString& tag : {QStringLiteral("Насос-1"), QStringLiteral("Насос-2"), QStringLiteral("Вент-9")})
            QVERIFY2(!std::isnan(service.sample(metrics, QStringLiteral("qmr_drive_up"), tag)),
                     metrics.constData());
        // The lost drive reports 0, and the answering drive's voltage matches the 540.3 published
        // over MQTT.
        QCOMPARE(service.sample(metrics, QStringLiteral("qmr_drive_up"), QStringLiteral("Вент-9")), 0.0);
        QCOMPARE(service.sample(metrics, QStringLiteral("qmr_drive_dc_bus_voltage_volts"),
                                QStringLiteral("Насос-1")),
                 540.3);
        // promtool reads the metrics on stdin. Merging its channels means a warning on either
        // stream makes the output non-empty and fails the check.
        QProcess promtool;
        promtool.setProcessChannelMode(QProcess::MergedChannels);
        promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
        promtool.write(metrics);
        promtool.closeWriteChannel();
        QVERIFY(promtool.waitForFinished(30000));
        QVERIFY2(promtool.exitCode() == 0 && promtool.readAll().trimmed().isEmpty(), metrics.constData());

        // Killed without a word: the broker says so for it.
        ::kill(pid_t(service.process().processId()), SIGKILL);
        // SIGKILL leaves the service no chance to publish offline itself. This payload can only
        // come from the last will the broker was holding for it.
        QTRY_COMPARE_WITH_TIMEOUT(live.last(QStringLiteral("/devices/qmr-plant/online"))->payload,
                                  QStringLiteral("offline"), wait_ms);
        // A fresh subscriber still receives offline, so the will was published retained.
        Subscriber after(broker.port());
        QTRY_VERIFY_WITH_TIMEOUT(after.last(QStringLiteral("/devices/qmr-plant/online")).has_value(), wait_ms);
        QCOMPARE(after.last(QStringLiteral("/devices/qmr-plant/online"))->payload, QStringLiteral("offline"));
    }

    // Events raised while the broker is away arrive once it is back, each with its sequence
    // number (repeats keep theirs), and values resume.
    void keeps_events_while_the_broker_is_away() {
        // This test stops the broker and later starts it again on the same port.
        Broker broker(dir.path());
        QVERIFY(broker.start());
        DriveSim::Options options;
        options.transport = DriveSim::Transport::ModbusTcp;
        // A fixed port lets the recreated simulator listen where the inventory already points.
        options.tcp_port = free_port();
        options.more_addresses = {2};
        auto gateway = std::make_unique<DriveSim>(options);
        gateway->start();
        const QString path = plant(QStringLiteral("away.json"), gateway->port(),
                                   {{QStringLiteral("Насос-1"), 1}, {QStringLiteral("Насос-2"), 2}});
        Service service({path, QStringLiteral("--mqtt"), broker.address(), QStringLiteral("--metrics"),
                         QStringLiteral("127.0.0.1:0"), QStringLiteral("--poll-ms"),
                         QStringLiteral("300")});
        {
            // The scope ends this subscriber before the broker stops. A Насос-2 value arriving
            // proves the service is connected and polling both drives.
            Subscriber first(broker.port());
            QTRY_VERIFY_WITH_TIMEOUT(first.last(QStringLiteral("/devices/Насос-2/controls/udc")).has_value(),
                                     wait_ms);
        }
        // Measures how long the broker has been down; the restart below waits until at least 10 s
        // have passed.
        QElapsedTimer away;
        away.start();
        broker.stop();
        // The gateway goes and comes back while the broker is away: lost and back, twice.
        gateway.reset();
        // Both helpers scrape /metrics over HTTP, which keeps working while the broker is down.
        const auto up = [&](const QString& tag) {
            return service.sample(service.scrape(), QStringLiteral("qmr_drive_up"), tag);
        };
        const auto failures = [&](const QString& tag) {
            return service.sample(service.scrape(), QStringLiteral("qmr_drive_poll_failures_total"), tag);
        };
        // Waits for at least three failed polls on each drive, so that both are counted lost. That
        // gives the first two events.
        QTRY_VERIFY_WITH_TIMEOUT(failures(QStringLiteral("Насос-1")) >= 3 &&
                                     failures(QStringLiteral("Насос-2")) >= 3,
                                 wait_ms);
        // Same options, so the same port. Both drives answer again, which should give two
        // drive_back events.
        gateway = std::make_unique<DriveSim>(options);
        gateway->start();
        QTRY_VERIFY_WITH_TIMEOUT(up(QStringLiteral("Насос-1")) == 1 && up(QStringLiteral("Насос-2")) == 1,
                                 wait_ms);
        while (away.elapsed() < 10000)
            QTest::qWait(200);
        QVERIFY(broker.start());
        Subscriber back(broker.port());
        // Four events are expected: two losses and two returns. Extra copies may arrive if the
        // service resends.
        QTRY_VERIFY_WITH_TIMEOUT(back.events().size() >= 4, wait_ms);
        std::map<int, QJsonObject> by_seq;
        for (const QJsonObject& event : back.events()) {
            const int seq = event.value(QStringLiteral("seq")).toInt();
            // emplace keeps the first event for a sequence number. A repeat is accepted only if it
            // is identical to that first sending.
            const auto [at, fresh] = by_seq.emplace(seq, event);
            QVERIFY2(fresh || at->second == event, "a repeat differs from its first sending");
        }
        // Four distinct numbers whose smallest is 1 and largest is 4 must be exactly 1, 2, 3 and
        // 4, with no gap.
        QCOMPARE(by_seq.size(), std::size_t(4));
        QCOMPARE(by_seq.begin()->first, 1);
        QCOMPARE(by_seq.rbegin()->first, 4);
        QStringList kinds;
        for (const auto& [seq, event] : by_seq)
            kinds << event.value(QStringLiteral("type")).toString();
        QCOMPARE(kinds.count(QStringLiteral("drive_lost")), 2);
        QCOMPARE(kinds.count(QStringLiteral("drive_back")), 2);
        // Values go on after the reconnection.
        const std::size_t before = back.messages.size();
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(back.messages.begin() + qsizetype(before), back.messages.end(),
                                             [](const Message& m) {
                                                 return !m.retained &&
                                                        m.topic == u"/devices/Насос-1/controls/udc";
                                             }),
                                 wait_ms);
    }

    // Backups on a schedule through a gateway the engineer writes to meanwhile: the next
    // backup reports the change; SIGTERM during a backup ends the service with the snapshot
    // finished as far as it got and the earlier ones untouched.
    void backs_up_on_schedule() {
        // Backups go to root every 3 s while an outside write changes a drive. The service is then
        // stopped in mid-backup.
        Broker broker(dir.path());
        QVERIFY(broker.start());
        DriveSim::Options options;
        options.transport = DriveSim::Transport::ModbusTcp;
        options.more_addresses = {2};
        options.wire_time = true; // a backup long enough to be stopped in
        DriveSim gateway(options);
        gateway.start();
        const QString path = plant(QStringLiteral("backup.json"), gateway.port(),
                                   {{QStringLiteral("Насос-1"), 1}, {QStringLiteral("Насос-2"), 2}},
                                   3000);
        const QString root = dir.filePath(QStringLiteral("served"));
        Subscriber live(broker.port());
        Service service({path, QStringLiteral("--mqtt"), broker.address(), QStringLiteral("-o"), root,
                         QStringLiteral("--backup-every"), QStringLiteral("3s"),
                         QStringLiteral("--stale-after"), QStringLiteral("1d")});
        // The first finished snapshot in the journal gives a baseline for the next backup to
        // compare against.
        QTRY_VERIFY_WITH_TIMEOUT(service.journal.count(QStringLiteral("Снимок: ")) >= 1, wait_ms);

        // P017 of the second drive, written by qmr-cli through the same gateway.
        const QString file = dir.filePath(QStringLiteral("p017.csv"));
        // Options shared by the qmr-cli write call: the same gateway, drive address 2 and a 3000
        // ms time-out.
        const QStringList line{QStringLiteral("--port"), gateway.port(), QStringLiteral("--address"),
                               QStringLiteral("2"), QStringLiteral("--timeout"), QStringLiteral("3000")};
        // One CSV row naming P017 with the value 150.
        write_file(file, "P017,61457,150\n");
        QProcess write;
        write.start(QStringLiteral(QMR_CLI_EXE), QStringList{QStringLiteral("write"), file} + line);
        QVERIFY(write.waitForFinished(wait_ms));
        // On failure, shows the last 800 bytes of the write command's error output.
        QVERIFY2(write.exitCode() == 0, write.readAllStandardError().right(800).constData());
        QCOMPARE(gateway.reg(0xF011, 1), quint16(150));

        // Rescans every event on each call, so the QTRY loop sees ones that arrive while it waits.
        const auto changes = [&] {
            std::vector<QJsonObject> found;
            for (const QJsonObject& event : live.events())
                if (event.value(QStringLiteral("type")).toString() == u"config_changed")
                    found.push_back(event);
            return found;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!changes().empty(), wait_ms);
        // The change is attributed to Насос-2 and lists only P017, so nothing else was reported as
        // changed.
        QCOMPARE(changes().front().value(QStringLiteral("tag")).toString(), QStringLiteral("Насос-2"));
        QCOMPARE(changes().front().value(QStringLiteral("codes")).toArray().toVariantList(),
                 QVariantList{QStringLiteral("P017")});

        // Stopped in the middle of the next backup.
        const auto snapshots = [&] {
            return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        };
        const QStringList before = snapshots();
        // Records every file of every snapshot that existed before the interrupted backup, to
        // compare after shutdown.
        std::map<QString, QByteArray> kept;
        for (const QString& folder : before)
            for (const QString& name : QDir(QDir(root).filePath(folder)).entryList(QDir::Files))
                kept[folder + u'/' + name] = [&] {
                    QFile f(QDir(root).filePath(folder + u'/' + name));
                    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                }();
        // Counts the backup starts so far, then waits for a new one. Because of wire_time the
        // backup is still running when SIGTERM arrives.
        const qsizetype started = service.journal.count(QStringLiteral("Резервное копирование всех ПЧ…"));
        QTRY_VERIFY_WITH_TIMEOUT(
            service.journal.count(QStringLiteral("Резервное копирование всех ПЧ…")) > started, wait_ms);
        service.process().terminate();
        QVERIFY(service.process().waitForFinished(wait_ms));
        // SIGTERM must produce a normal exit with code 0, not a crash or an error code.
        QCOMPARE(service.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.process().exitCode(), 0);
        for (const auto& [name, bytes] : kept) {
            QFile f(QDir(root).filePath(name));
            QVERIFY2(f.open(QIODevice::ReadOnly) && f.readAll() == bytes, qPrintable(name));
        }
        // Every snapshot is finished: named by its time, with its summary.
        for (const QString& folder : snapshots()) {
            QVERIFY2(!folder.startsWith(u'.'), qPrintable(folder));
            QVERIFY2(QFileInfo::exists(QDir(root).filePath(folder + QStringLiteral("/summary.csv"))),
                     qPrintable(folder));
        }
        // The service said goodbye.
        QTRY_COMPARE_WITH_TIMEOUT(live.last(QStringLiteral("/devices/qmr-plant/online"))->payload,
                                  QStringLiteral("offline"), wait_ms);
    }

    // The broker's password lives in a file only its owner may read; anything else is refused
    // before a connection is tried, and the password is never printed.
    void refuses_an_open_settings_file_data() {
        // Each row sets a mode with group or other permission bits, and each must be refused.
        QTest::addColumn<int>("mode");
        QTest::newRow("readable by all") << 0644;
        QTest::newRow("readable by the group") << 0640;
        QTest::newRow("writable by the group") << 0620;
    }
    void refuses_an_open_settings_file() {
        QFETCH(int, mode);
        const QString settings = dir.filePath(QStringLiteral("mqtt.conf"));
        write_file(settings, "username = plant\npassword = Секрет-42\n");
        // Clears every permission first; chmod then sets the exact mode from the row.
        QFile::setPermissions(settings, QFile::Permissions());
        QVERIFY(::chmod(QFile::encodeName(settings).constData(), mode_t(mode)) == 0);
        // Nothing is expected on port 1. The test relies on the refusal happening before any
        // connection is tried.
        const QString path = plant(QStringLiteral("secret.json"), QStringLiteral("tcp://127.0.0.1:1"),
                                   {{QStringLiteral("Насос-1"), 1}});
        Service service({path, QStringLiteral("--mqtt"), QStringLiteral("127.0.0.1:1"),
                         QStringLiteral("--mqtt-settings"), settings});
        // The service must exit on its own. Exit code 5 and a journal mentioning chmod 600
        // identify the refusal, and no part of the password may appear in the journal.
        QVERIFY(service.process().waitForFinished(wait_ms));
        QCOMPARE(service.process().exitCode(), 5);
        QVERIFY2(service.journal.contains(QStringLiteral("chmod 600")), qPrintable(service.journal));
        QVERIFY(!service.journal.contains(QStringLiteral("Секрет")));
    }

    // A dead drive among ten on one line: once its backoff is at its ceiling, the nine keep
    // their rate (counted as polls answered against polls due).
    void a_dead_drive_costs_its_neighbours_little() {
        // Ten drives on one line. ПЧ-10 is the one expected to stay silent.
        DriveSim::Options options;
        options.transport = DriveSim::Transport::ModbusTcp;
        options.more_addresses = {2, 3, 4, 5, 6, 7, 8, 9};
        DriveSim gateway(options);
        gateway.start();
        QList<QPair<QString, int>> drives;
        for (int address = 1; address <= 10; ++address)
            drives.append({QStringLiteral("ПЧ-%1").arg(address), address});
        // The dead drive's time-out is longer than the rate: asked every cycle it would hold
        // every cycle up.
        const QString path = plant(QStringLiteral("dead.json"), gateway.port(), drives, 400);
        Service service({path, QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0"),
                         QStringLiteral("--poll-ms"), QStringLiteral("250"),
                         QStringLiteral("--backoff-max"), QStringLiteral("2s")});
        const QString dead = QStringLiteral("ПЧ-10");
        // 250 ms, 500 ms, 1 s, 2 s: at the ceiling from the fifth failure on.
        QTRY_VERIFY_WITH_TIMEOUT(service.sample(service.scrape(), QStringLiteral("qmr_drive_poll_failures_total"),
                                                dead) >= 5,
                                 wait_ms);
        // Baseline taken once the backoff ceiling is reached. Counters are compared against it
        // later.
        const QByteArray before = service.scrape();
        const double failures = service.sample(before, QStringLiteral("qmr_drive_poll_failures_total"), dead);
        QByteArray after;
        // Keeps the scrape that shows three more failures. At the 2 s ceiling that spans roughly
        // six seconds of normal polling for the other nine.
        QTRY_VERIFY_WITH_TIMEOUT(service.sample(after = service.scrape(),
                                                QStringLiteral("qmr_drive_poll_failures_total"), dead) >=
                                     failures + 3,
                                 wait_ms);
        for (int address = 1; address <= 9; ++address) {
            const QString tag = QStringLiteral("ПЧ-%1").arg(address);
            // Polls answered and polls due are both deltas between the two scrapes. For example,
            // 24 due needs at least 22.8, so 23 answered. due > 0 rejects a drive whose counter is
            // missing, which would give NaN.
            const double polls = service.sample(after, QStringLiteral("qmr_drive_polls_total"), tag) -
                                 service.sample(before, QStringLiteral("qmr_drive_polls_total"), tag);
            const double due = service.sample(after, QStringLiteral("qmr_drive_polls_scheduled_total"), tag) -
                               service.sample(before, QStringLiteral("qmr_drive_polls_scheduled_total"), tag);
            QVERIFY2(due > 0 && polls >= 0.95 * due,
                     qPrintable(QStringLiteral("%1: %2 of %3").arg(tag).arg(polls).arg(due)));
        }
    }
};

// Runs the tests on a QCoreApplication, whose event loop the waits and signal handlers above need.
QTEST_GUILESS_MAIN(tst_plant_serve)
#include "tst_plant_serve.moc"
