// Figures of `qmr-cli plant serve`, measured in one run against simulated Modbus TCP gateways on
// 127.0.0.1 (ten drives behind each, replies paced as on a 19200 bit/s line) and Debian's
// mosquitto broker at a free port:
//   - the share of the polls due by the rate whose values reached the broker (counted by
//     mosquitto_sub on every drive's "freq" control), beside the goal;
//   - the service's CPU time per second and its peak resident memory;
//   - each line's time for one cycle of polls (from /metrics) beside the line-limited minimum.
//
//     qmr_serve_bench [--gateways N] [--seconds S]     (20 and 30 unless told)
#include "sim/DriveSim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int drives_per_gateway = 10;

// Listening on port 0 makes the system pick a free loopback port; the probe closes when it goes
// out of scope, so the port is free again for the broker or the service.
int free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Events are processed while waiting, each call for at most 50 ms, so the subscriber's output and
// other queued signals are handled instead of stalling.
void wait_ms(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Reads until no data comes for 5 s, then keeps only what follows the first blank line, the
// response body. A failed connection gives an empty result, so every total read from it is 0.
QByteArray scrape(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET /metrics HTTP/1.1\r\n\r\n");
    QByteArray reply;
    while (socket.waitForReadyRead(5000))
        reply += socket.readAll();
    return reply.mid(reply.indexOf("\r\n\r\n") + 4);
}

// The sum of a metric's samples.
double total(const QByteArray& metrics, const QString& name) {
    // Only samples written with a label set in braces are matched, one per line; for example, a
    // labelled sample line ending in 42 adds 42.
    const QRegularExpression pattern(QStringLiteral("^%1\\{[^}]*\\} (\\S+)$").arg(name),
                                     QRegularExpression::MultilineOption);
    double sum = 0;
    for (auto it = pattern.globalMatch(QString::fromUtf8(metrics)); it.hasNext();)
        sum += it.next().captured(1).toDouble();
    return sum;
}

// utime + stime of `pid` in seconds, and its peak resident memory in kB.
std::pair<double, long> usage(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    double cpu = 0;
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The command name in parentheses can hold spaces, so the fields are taken after the last
        // ')'. Index 0 is then the state, and 11 and 12 are utime and stime in clock ticks.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        cpu = double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) /
              double(sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    long peak = 0;
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').value(0).toLong();
    return {cpu, peak};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int gateways = 20, seconds = 30;
    const QStringList args = app.arguments();
    // Arguments are read in pairs from the first one after the program name, so an unknown flag
    // skips its value too, a trailing lone argument is ignored, and a value that is not a number
    // gives 0.
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--gateways")
            gateways = args[i + 1].toInt();
        else if (args[i] == u"--seconds")
            seconds = args[i + 1].toInt();
    }
    QTemporaryDir dir;

    // Each simulator is a Modbus TCP gateway that paces its replies like a 19200 8N1 line; the
    // plant file built alongside lists one line per gateway, with its port and drives 1 to
    // drives_per_gateway.
    std::vector<std::unique_ptr<DriveSim>> sims;
    QByteArray lines;
    for (int g = 0; g < gateways; ++g) {
        DriveSim::Options options;
        options.transport = DriveSim::Transport::ModbusTcp;
        options.wire_time = true;
        options.line = {19200, 'N', 1};
        for (int a = 2; a <= drives_per_gateway; ++a)
            options.more_addresses.push_back(a);
        sims.push_back(std::make_unique<DriveSim>(options));
        sims.back()->start();
        QByteArray drives;
        for (int a = 1; a <= drives_per_gateway; ++a)
            drives += (a > 1 ? ", " : "") + QByteArray("{\"tag\": \"g") + QByteArray::number(g) + "-" +
                      QByteArray::number(a) + "\", \"address\": " + QByteArray::number(a) +
                      ", \"series\": \"QMR\"}";
        lines += (g > 0 ? ", " : "") + QByteArray("{\"name\": \"line") + QByteArray::number(g) +
                 "\", \"port\": \"" + sims.back()->port().toUtf8() + "\", \"drives\": [" + drives + "]}";
    }
    const QString plant = dir.filePath(QStringLiteral("plant.json"));
    QFile file(plant);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write("{\"format\": 1, \"lines\": [" + lines + "]}") < 0)
        return 1;
    file.close();

    // The broker listens on a port free a moment ago, bound to loopback only, with anonymous
    // access, no persistence and no log.
    const int broker_port = free_port();
    QFile config(dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return 1;
    config.write("listener " + QByteArray::number(broker_port) +
                 " 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n");
    config.close();
    QProcess broker;
    broker.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), config.fileName()});
    // A fixed half second lets the broker start listening before the subscriber and the service
    // connect to it.
    wait_ms(500);

    qint64 received = 0;
    bool counting = false;
    QProcess subscriber;
    QByteArray pending;
    // Only whole lines are counted, one line per received message, and a partial last line waits
    // in pending for the next read. Lines that arrive while counting is false are consumed and
    // dropped. Example: "a\nb\nc" counts 2 and keeps "c".
    QObject::connect(&subscriber, &QProcess::readyReadStandardOutput, [&] {
        pending += subscriber.readAllStandardOutput();
        const qsizetype end = pending.lastIndexOf('\n');
        if (end < 0)
            return;
        if (counting)
            received += pending.left(end + 1).count('\n');
        pending.remove(0, end + 1);
    });
    // Subscribes at QoS 1 to the freq control of every device; -R keeps retained, stale values out
    // of the count.
    subscriber.start(QStringLiteral("mosquitto_sub"),
                     {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                      QString::number(broker_port), QStringLiteral("-q"), QStringLiteral("1"),
                      QStringLiteral("-t"), QStringLiteral("/devices/+/controls/freq"), QStringLiteral("-R")});

    const int metrics_port = free_port();
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Its stderr goes to the bench's own, so the service's errors show in the bench output.
    service.start(QStringLiteral(QMR_CLI_EXE),
                  {QStringLiteral("plant"), QStringLiteral("serve"), plant, QStringLiteral("--mqtt"),
                   QStringLiteral("127.0.0.1:%1").arg(broker_port), QStringLiteral("--metrics"),
                   QStringLiteral("127.0.0.1:%1").arg(metrics_port)});
    // Five seconds of warm-up come before the first scrape, so connecting and the first cycles
    // stay out of every figure.
    wait_ms(5000); // connected, every line past its first cycles

    // The figures come from counters scraped before and after the window, and from CPU time read
    // at the same points; they are differences, so nothing before the window counts.
    const QByteArray first = scrape(metrics_port);
    const auto [cpu0, unused] = usage(service.processId());
    QElapsedTimer wall;
    wall.start();
    counting = true;
    wait_ms(seconds * 1000);
    counting = false;
    const QByteArray last = scrape(metrics_port);
    const double elapsed = double(wall.elapsed()) / 1000.0;
    const auto [cpu1, peak_kb] = usage(service.processId());

    const double due = total(last, QStringLiteral("qmr_drive_polls_scheduled_total")) -
                       total(first, QStringLiteral("qmr_drive_polls_scheduled_total"));
    const double answered = total(last, QStringLiteral("qmr_drive_polls_total")) -
                            total(first, QStringLiteral("qmr_drive_polls_total"));
    const double exchanges = total(last, QStringLiteral("qmr_line_exchanges_total")) -
                             total(first, QStringLiteral("qmr_line_exchanges_total"));
    const double exchange_s = total(last, QStringLiteral("qmr_line_exchange_seconds_total")) -
                              total(first, QStringLiteral("qmr_line_exchange_seconds_total"));
    // One poll on the wire: the status (8 bytes out, 7 back) and the six live values (8 out, 17
    // back), each with the line's pause between frames.
    const SimLine line{19200, 'N', 1};
    // count() is divided by 1000 to print milliseconds: the time of the status exchange plus the
    // live-values exchange, the least one poll can take on this line.
    const double poll_floor_ms =
        double((DriveSim::wire_time(line, 8, 7) + DriveSim::wire_time(line, 8, 17)).count()) / 1000.0;

    std::printf("qmr-cli plant serve: %d gateways x %d drives, 19200 bit/s wire time, 1 s rate, %.0f s\n",
                gateways, drives_per_gateway, elapsed);
    // Delivered share is received values over polls due; with none due it prints 0 rather than
    // dividing by zero.
    std::printf("  polls due %.0f, answered %.0f, values at the broker %lld: %.2f %% delivered (goal >= 99 %%)\n",
                due, answered, static_cast<long long>(received), due > 0 ? 100.0 * double(received) / due : 0.0);
    // Mean time per exchange, times the drives on a line, is the part of each 1 s cycle the line
    // is busy. Example: 12 s over 600 exchanges is 20 ms per poll, 200 ms of 1000.
    std::printf("  poll on the line %.1f ms (line-limited minimum %.1f ms): a line's cycle of %d drives "
                "%.0f ms of its 1000 ms\n",
                exchanges > 0 ? 1000.0 * exchange_s / exchanges : 0.0, poll_floor_ms, drives_per_gateway,
                exchanges > 0 ? drives_per_gateway * 1000.0 * exchange_s / exchanges : 0.0);
    // CPU share is the CPU seconds used over the wall seconds of the window: 1.5 s over 30 s is 5
    // % of one core.
    std::printf("  CPU %.1f %% of one core (goal <= 10 %%), peak RSS %.1f MB (goal <= 100 MB)\n",
                100.0 * (cpu1 - cpu0) / elapsed, double(peak_kb) / 1024.0);
    std::printf("  reply-to-publish latency: not measured by this bench\n");

    // The service gets up to 10 s to end after terminate; the subscriber is killed outright, and
    // the broker is stopped last.
    service.terminate();
    service.waitForFinished(10000);
    subscriber.kill();
    subscriber.waitForFinished();
    broker.terminate();
    broker.waitForFinished();
    return 0;
}
