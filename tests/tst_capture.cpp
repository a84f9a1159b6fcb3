// Capture at the line's full rate: the trigger and its ring of what came before, and the capture
// job against the simulated drive paced as a real line, through the session and qmr-cli.
#include "model/line/CaptureFile.h"
#include "model/line/CapturePicture.h"
#include "model/line/CaptureRate.h"
#include "model/line/CaptureRecorder.h"
#include "model/line/DriveSession.h"
#include "sim/DriveSim.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <limits>

namespace {

constexpr int P008 = 0xF008, P010 = 0xF00A, P017 = 0xF011;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A sample of drive `drive` at `ms` with fтек = `freq` and the status `status`.
CaptureSample sample(double ms, float freq, float status = 3, int drive = 0) {
    CaptureSample s;
    s.time_us = qint64(std::llround(ms * 1000));
    s.drive = drive;
    s.values = {status, 540, 0, 0, 0, 0, freq};
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<double> spacings_ms(const CaptureShot& shot, int drive) {
    std::vector<double> out;
    double last = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < shot.samples.size(); ++i) {
        if (shot.samples[i].drive != drive)
            continue;
        if (!std::isnan(last))
            out.push_back(shot.time_ms(i) - last);
        last = shot.time_ms(i);
    }
    return out;
}

LineSettings line_of(const DriveSim& sim, int baud, int timeout_ms = 300) {
    LineSettings line;
    line.port = sim.port();
    line.baud = baud;
    line.parity = SerialParity::None;
    line.response_timeout_ms = timeout_ms;
    return line;
}

// Opens `line` on a session on this thread and runs a capture to its end.
CaptureResult capture_now(DriveSession& session, const CaptureSettings& settings,
                          std::shared_ptr<CaptureControl> control = {}) {
    std::optional<CaptureResult> result;
    session.capture(settings, std::move(control), nullptr,
                    [&](CaptureResult r) { result = std::move(r); });
    return result ? *result : CaptureResult{};
}

} // namespace

class tst_capture : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;

    void start_sim(int baud, std::vector<int> more = {}) {
        DriveSim::Options options;
        options.line = SimLine{baud, 'N', 1};
        options.wire_time = true;
        options.more_addresses = std::move(more);
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        // 0 to 50 Hz in 2 s: 25 Hz a second.
        sim->set_reg(P008, 5000);
        sim->set_reg(P010, 5000);
        sim->set_reg(P017, 20);
    }

private slots:
    void cleanup() { sim.reset(); }

    void trigger_text_reads() {
        const struct {
            const char* text;
            bool ok;
            CaptureTrigger::Kind kind;
            int value;
            double level;
        } cases[] = {
            {"now", true, CaptureTrigger::Kind::Now, 6, 0},
            {"status", true, CaptureTrigger::Kind::Status, 6, 0},
            {"freq>25", true, CaptureTrigger::Kind::Rising, 6, 25},
            {"iout<12,5", true, CaptureTrigger::Kind::Falling, 3, 12.5},
            {" UDC > 540.5 ", true, CaptureTrigger::Kind::Rising, 1, 540.5},
            {"speed>3", false, {}, 0, 0},
            {"freq>", false, {}, 0, 0},
            {"freq>abc", false, {}, 0, 0},
            {">5", false, {}, 0, 0},
            {"", false, {}, 0, 0},
        };
        for (const auto& c : cases) {
            QString error;
            const auto t = CaptureTrigger::parse(QString::fromUtf8(c.text), &error);
            QCOMPARE(t.has_value(), c.ok);
            if (!c.ok) {
                QVERIFY2(!error.isEmpty(), c.text);
                continue;
            }
            QCOMPARE(t->kind, c.kind);
            QCOMPARE(t->value, c.value);
            QCOMPARE(t->level, c.level);
        }
        QString error;
        QVERIFY(!CaptureSettings::parse_values(QStringLiteral("freq,rpm"), &error));
        QVERIFY(error.contains(u"rpm"));
        const auto chosen = CaptureSettings::parse_values(QStringLiteral("iout,freq"), &error);
        QVERIFY(chosen);
        QCOMPARE(*chosen, (std::array<bool, 6>{false, false, true, false, false, true}));
    }

    // A ramp of fтек from 0 to 20 Hz, 1 Hz every 10 ms; the status goes to 1 at 100 ms.
    void recorder_fires_on_the_right_sample() {
        const struct {
            const char* name;
            CaptureTrigger trigger;
            bool manual_at_50;
            double trigger_ms;
        } cases[] = {
            {"rising through 12,5", {CaptureTrigger::Kind::Rising, 6, 12.5}, false, 130},
            {"rising exactly at a sample", {CaptureTrigger::Kind::Rising, 6, 12}, false, 120},
            {"falling never in a rise", {CaptureTrigger::Kind::Falling, 6, 12}, false, -1},
            {"status change", {CaptureTrigger::Kind::Status, 6, 0}, false, 100},
            {"at once", {CaptureTrigger::Kind::Now, 6, 0}, false, 0},
            {"by hand", {CaptureTrigger::Kind::Manual, 6, 0}, true, 60},
            {"level already above waits", {CaptureTrigger::Kind::Rising, 6, -1}, false, -1},
        };
        for (const auto& c : cases) {
            CaptureRecorder recorder(c.trigger, 0.05, 0.04);
            for (int i = 0; i <= 20; ++i) {
                if (c.manual_at_50 && i == 6)
                    recorder.trigger_next();
                recorder.take(sample(i * 10, float(i), i >= 10 ? 1 : 3));
            }
            const CaptureShot shot = recorder.shot();
            QVERIFY2(shot.triggered == (c.trigger_ms >= 0), c.name);
            if (!shot.triggered)
                continue;
            QVERIFY2(shot.complete, c.name);
            QCOMPARE(double(shot.trigger_us) / 1000, c.trigger_ms);
            QCOMPARE(shot.time_ms(shot.trigger_index), 0.0);
            // The pre-trigger part reaches 50 ms back (less when the capture had not run that
            // long), the post-trigger part 40 ms on: each within one sample.
            const double pre = std::min(50.0, c.trigger_ms);
            QVERIFY2(shot.time_ms(0) <= -pre && shot.time_ms(0) > -pre - 10, c.name);
            QVERIFY2(shot.time_ms(shot.samples.size() - 1) >= 40, c.name);
            QVERIFY2(shot.time_ms(shot.samples.size() - 1) < 50, c.name);
        }
    }

    // Two drives: each crossing is its own drive's; a re-armed recorder waits for a new one.
    void recorder_watches_each_drive_and_rearms() {
        CaptureRecorder recorder({CaptureTrigger::Kind::Rising, 6, 10}, 0.02, 0.02);
        // Drive 0 sits at 50 Hz, drive 1 ramps: the alternation must not read as crossings.
        for (int i = 0; i < 20; ++i) {
            recorder.take(sample(i * 10, 50, 3, 0));
            recorder.take(sample(i * 10 + 5, float(i), 3, 1));
        }
        const CaptureShot first = recorder.shot();
        QVERIFY(first.triggered);
        QCOMPARE(first.samples[first.trigger_index].drive, 1);
        QCOMPARE(first.trigger_us, qint64(105'000));
        recorder.rearm();
        for (int i = 20; i < 40; ++i)
            recorder.take(sample(i * 10 + 5, 20, 3, 1));
        QCOMPARE(recorder.state(), CaptureRecorder::State::Armed);
    }

    // Memory follows the window, not the length of the wait: a day armed at 1000 samples a
    // second with 0,2 s before the trigger holds a few hundred samples.
    void ring_is_bounded_by_the_window() {
        CaptureRecorder recorder({CaptureTrigger::Kind::Rising, 6, 1e9}, 0.2, 1);
        CaptureRing ring(200'000);
        for (qint64 ms = 0; ms < 600'000; ++ms) {
            recorder.take(sample(double(ms), 1));
            ring.push(sample(double(ms), 1));
        }
        QVERIFY(ring.size() <= 202);
        QVERIFY(ring.capacity() <= 512);
        QCOMPARE(ring.at(0).time_us, qint64(600'000 - 1 - 200) * 1000);
        const CaptureShot shot = recorder.shot();
        QVERIFY(!shot.triggered);
        QCOMPARE(shot.samples.size(), std::size_t(201));
        QCOMPARE(shot.time_ms(0), -200.0);
    }

    // Ten thousand samples in a 100-column picture: at most two points a column, the one
    // spike kept.
    void picture_is_decimated_and_keeps_extremes() {
        CaptureRecorder recorder({CaptureTrigger::Kind::Now, 6, 0}, 0, 10);
        for (int i = 0; i < 10'000; ++i)
            recorder.take(sample(i, i == 4321 ? 99 : 1));
        const CapturePicture picture = CapturePicture::of(recorder, 1, 100, 0, 10);
        QVERIFY(picture.triggered);
        const QList<QPointF>& freq = picture.points[0][6];
        QVERIFY(freq.size() <= 200);
        QVERIFY(std::any_of(freq.begin(), freq.end(),
                            [](const QPointF& p) { return p.y() == 99 && p.x() == 4321; }));
        QVERIFY(std::is_sorted(freq.begin(), freq.end(),
                               [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
    }

    void rate_text_and_limit() {
        LineSettings line;
        line.baud = 9600;
        line.parity = SerialParity::None;
        // Six registers: 8 + 17 characters and 2 × 3,5 of silence, 10 bits each.
        QCOMPARE(line_limited_rate(line, 6), 30.0);
        QCOMPARE(capture_rate_text(28.94, 30.0, 9600),
                 QStringLiteral("28,9 выб/с из 30,0 возможных при 9600 бит/с"));
        line.baud = 57600;
        QCOMPARE(line_limited_rate(line, 6), 180.0);
    }

    // A ramp commanded by a run command, captured with a trigger on fтек rising through 10 Hz
    // on a line paced as 9600 bit/s: the trigger sample lies within a sample of the crossing,
    // the crossing where the run command puts it, and the samples are back to back.
    void ramp_trigger_on_a_paced_line() {
        start_sim(9600);
        DriveSession session(DriveSession::Mode::Synchronous);
        auto log = std::make_shared<ExchangeLog>();
        session.set_exchange_log(log);
        session.open(line_of(*sim, 9600), nullptr, [](JobResult r) { QVERIFY(r.done()); });
        const auto before_run = std::chrono::steady_clock::now();
        session.run(1, nullptr, [](JobResult r) { QVERIFY(r.done()); });
        const auto after_run = std::chrono::steady_clock::now();
        CaptureSettings settings;
        settings.trigger = {CaptureTrigger::Kind::Rising, 6, 10};
        settings.pre_s = 0.2;
        settings.post_s = 0.3;
        const CaptureResult result = capture_now(session, settings);
        QVERIFY2(result.done(), qPrintable(result.error));
        const CaptureShot& shot = result.capture.shot;
        QVERIFY(shot.triggered && shot.complete);
        QVERIFY(!result.capture.stopped);

        // Monotonic, and one sample after another with no more pause than a request takes.
        const std::vector<double> gaps = spacings_ms(shot, 0);
        QVERIFY(gaps.size() > 5);
        QVERIFY(std::all_of(gaps.begin(), gaps.end(), [](double g) { return g > 0; }));
        const double wire_ms =
            double(DriveSim::wire_time(SimLine{9600, 'N', 1}, 8, 17).count()) / 1000;
        std::vector<double> requests;
        for (const ExchangeEntry& e : log->since(0))
            if (e.function == 3 && e.count == 6)
                requests.push_back(double(e.duration_us) / 1000);
        const double period = median(gaps);
        QVERIFY2(period >= 0.95 * wire_ms, qPrintable(QString::number(period)));
        QVERIFY2(period <= 1.2 * median(requests) + 2, qPrintable(QString::number(period)));

        // The crossing, from the ramp the samples show (25 Hz a second).
        std::vector<double> starts; // each ramp sample's idea of when the ramp began
        for (std::size_t i = 0; i < shot.samples.size(); ++i) {
            const double f = shot.samples[i].values[6];
            if (f > 0.5 && f < 49)
                starts.push_back(shot.time_ms(i) - f / 25 * 1000);
        }
        QVERIFY(starts.size() > 5);
        const double ramp_start = median(starts);
        const double crossing = ramp_start + 10.0 / 25 * 1000;
        QVERIFY2(shot.time_ms(shot.trigger_index) >= crossing - 0.25 * period &&
                     shot.time_ms(shot.trigger_index) <= crossing + 1.25 * period,
                 qPrintable(QStringLiteral("crossing %1 ms from the trigger").arg(crossing)));
        // The ramp began with the run command, on the same clock.
        const auto ms_from_trigger = [&](std::chrono::steady_clock::time_point t) {
            return double(std::chrono::duration_cast<std::chrono::microseconds>(
                              t - result.capture.origin)
                              .count() -
                          shot.trigger_us) /
                   1000;
        };
        QVERIFY2(ramp_start >= ms_from_trigger(before_run) - period &&
                     ramp_start <= ms_from_trigger(after_run) + period,
                 qPrintable(QStringLiteral("ramp %1, run %2..%3")
                                .arg(ramp_start)
                                .arg(ms_from_trigger(before_run))
                                .arg(ms_from_trigger(after_run))));
        // Pre- and post-trigger parts met within one sample.
        QVERIFY(shot.time_ms(0) <= -200 && shot.time_ms(0) > -200 - 1.5 * period);
        const double last = shot.time_ms(shot.samples.size() - 1);
        QVERIFY(last >= 300 && last < 300 + 1.5 * period);
        // The status read with it, once a second at most: the drive runs forward.
        QCOMPARE(shot.samples.back().values[0], 1.0f);
        QVERIFY(result.capture.rate > 0 && qFuzzyCompare(result.capture.limit, 30.0));
    }

    // Drive 2 is silent: drive 1 loses no more than drive 2's time-outs, and drive 2 is named.
    void dead_second_drive_costs_its_timeouts() {
        start_sim(19200);
        DriveSession session(DriveSession::Mode::Synchronous);
        session.open(line_of(*sim, 19200, 100), nullptr, [](JobResult r) { QVERIFY(r.done()); });
        CaptureSettings settings;
        settings.post_s = 1.5;
        settings.addresses = {1};
        const CaptureResult alone = capture_now(session, settings);
        QVERIFY(alone.done());
        settings.addresses = {1, 2};
        const CaptureResult with_dead = capture_now(session, settings);
        QVERIFY2(with_dead.done(), qPrintable(with_dead.error));
        const CaptureDrive& live = with_dead.capture.drives[0];
        const CaptureDrive& dead = with_dead.capture.drives[1];
        QCOMPARE(dead.address, 2);
        QCOMPARE(dead.samples, qint64(0));
        QVERIFY(dead.silent && dead.failures >= 1 && !dead.error.isEmpty());
        QCOMPARE(live.failures, 0);
        const double elapsed = double(with_dead.capture.elapsed_us);
        const double rate_alone = alone.capture.rate;
        const double live_rate = double(live.samples) * 1e6 / elapsed;
        const double allowed = rate_alone * (elapsed - double(dead.lost_us)) / elapsed;
        QVERIFY2(live_rate >= 0.85 * allowed,
                 qPrintable(QStringLiteral("%1 a second against %2 alone, %3 allowed")
                                .arg(live_rate)
                                .arg(rate_alone)
                                .arg(allowed)));
        // Both drives on one time base: only drive 1's samples are there, in time order.
        const CaptureShot& shot = with_dead.capture.shot;
        QVERIFY(std::all_of(shot.samples.begin(), shot.samples.end(),
                            [](const CaptureSample& s) { return s.drive == 0; }));
    }

    // Two live drives round-robin on one time base; a line where every drive is silent gives
    // up, keeping what it had.
    void two_drives_interleave_and_a_dead_line_fails() {
        start_sim(57600, {2});
        DriveSession session(DriveSession::Mode::Synchronous);
        session.open(line_of(*sim, 57600, 100), nullptr, [](JobResult r) { QVERIFY(r.done()); });
        CaptureSettings settings;
        settings.addresses = {1, 2};
        settings.values = {false, false, true, false, false, true};
        settings.post_s = 0.3;
        const CaptureResult result = capture_now(session, settings);
        QVERIFY(result.done());
        const CaptureShot& shot = result.capture.shot;
        for (std::size_t i = 1; i < shot.samples.size(); ++i) {
            QVERIFY(shot.samples[i].time_us > shot.samples[i - 1].time_us);
            QVERIFY(shot.samples[i].drive != shot.samples[i - 1].drive);
        }
        QVERIFY(std::isnan(shot.samples[0].values[1]) && !std::isnan(shot.samples[0].values[3]));
        // Iвых to fтек is one block of four registers.
        QCOMPARE(result.capture.limit, line_limited_rate(line_of(*sim, 57600), 4));

        sim->unplug();
        sim->start(); // a new line: the session's port hears nothing any more
        settings.addresses = {1};
        settings.trigger = {CaptureTrigger::Kind::Status, 6, 0};
        const CaptureResult lost = capture_now(session, settings);
        QVERIFY(lost.failed());
        QVERIFY(!session.connected());
        QVERIFY(!session.capturing());
    }

    // From the window's side: a threaded capture, armed on the status, fires when the drive
    // starts on a run command sent while it runs; a capture stopped before its trigger keeps
    // what it had.
    void status_trigger_and_stop_on_the_session_thread() {
        start_sim(57600);
        DriveSession session;
        session.open(line_of(*sim, 57600), nullptr, [](JobResult) {});
        CaptureSettings settings;
        settings.trigger = {CaptureTrigger::Kind::Status, 6, 0};
        settings.status_period_ms = 50;
        settings.pre_s = 0.1;
        settings.post_s = 1;
        auto control = std::make_shared<CaptureControl>();
        control->set_columns(300);
        std::optional<CaptureResult> result;
        int progress_seen = 0;
        bool picture_seen = false;
        session.capture(
            settings, control, this, [&](CaptureResult r) { result = std::move(r); },
            [&](const CaptureProgress& p) {
                ++progress_seen;
                picture_seen = picture_seen || (p.picture && !p.picture->points.empty());
            });
        QVERIFY(session.capturing());
        QTRY_VERIFY_WITH_TIMEOUT(progress_seen >= 2, 20000);
        // The run command goes out between two samples, not after the capture.
        std::optional<JobResult> run;
        session.run(1, this, [&](JobResult r) { run = std::move(r); });
        QTRY_VERIFY_WITH_TIMEOUT(run.has_value(), 20000);
        QVERIFY(run->done());
        QVERIFY(!result.has_value());
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
        QVERIFY(result->done() && result->capture.shot.triggered && picture_seen);
        const CaptureShot& shot = result->capture.shot;
        QCOMPARE(shot.samples[shot.trigger_index].values[0], 1.0f);
        QCOMPARE(shot.samples[shot.trigger_index - 1].values[0], 3.0f);
        QVERIFY(!session.capturing());

        result.reset();
        settings.trigger = {CaptureTrigger::Kind::Rising, 6, 1e6};
        control = std::make_shared<CaptureControl>();
        session.capture(settings, control, this, [&](CaptureResult r) { result = std::move(r); });
        QTest::qWait(300);
        control->stop();
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
        QVERIFY(result->done() && result->capture.stopped && !result->capture.shot.triggered);
        QVERIFY(!result->capture.shot.samples.empty());
    }

    // qmr-cli capture: the CSV, an address column with two drives, and Ctrl+C with what was
    // recorded.
    void cli_writes_the_recording() {
        start_sim(57600, {2});
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("cap.csv"));
        const auto cli = [&](QStringList arguments, bool interrupt = false) {
            QProcess process;
            process.start(QStringLiteral(QMR_CLI_EXE),
                          QStringList{QStringLiteral("capture"), QStringLiteral("--port"),
                                      sim->port(), QStringLiteral("-o"), file} +
                              arguments);
            if (interrupt) {
                // Once it is armed and says so on standard error.
                QByteArray err;
                while (!err.contains("ждёт пуска") && process.waitForReadyRead(20000))
                    err += process.readAllStandardError();
                ::kill(pid_t(process.processId()), SIGINT);
            }
            if (!process.waitForFinished(60000))
                process.kill();
            QFile out(file);
            out.open(QIODevice::ReadOnly);
            return std::make_pair(process.exitCode(), QString::fromUtf8(out.readAll()));
        };

        auto [code, csv] = cli({QStringLiteral("--values"), QStringLiteral("iout,freq"),
                                QStringLiteral("--post"), QStringLiteral("0.3")});
        QCOMPARE(code, 0);
        QStringList lines = csv.split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(lines[0].startsWith(QStringLiteral("# записано полностью")));
        QVERIFY(lines[0].contains(QStringLiteral("возможных при 57600 бит/с")));
        QCOMPARE(lines[1], QStringLiteral("t мс,статус,Iвых А,fтек Гц"));
        QCOMPARE(lines[2].split(u',').size(), 4);
        QVERIFY(lines[2].startsWith(QStringLiteral("0.0,3,")));
        QVERIFY(lines.size() > 5);

        std::tie(code, csv) = cli({QStringLiteral("--address"), QStringLiteral("1,2"),
                                   QStringLiteral("--post"), QStringLiteral("0.2")});
        QCOMPARE(code, 0);
        lines = csv.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines[1], QStringLiteral("t мс,адрес,статус,Uзпт В,Uвых В,Iвых А,Pвых Вт,"
                                          "Mвых %,fтек Гц"));
        QVERIFY(lines[2].split(u',')[1] == u"1" && lines[3].split(u',')[1] == u"2");

        std::tie(code, csv) = cli({QStringLiteral("--trigger"), QStringLiteral("freq>40"),
                                   QStringLiteral("--pre"), QStringLiteral("0.5")},
                                  true);
        QCOMPARE(code, 1);
        lines = csv.split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(lines[0].startsWith(QStringLiteral("# остановлено")));
        QVERIFY(lines.size() > 3);

        std::tie(code, csv) = cli({QStringLiteral("--trigger"), QStringLiteral("rpm>4")});
        QCOMPARE(code, 2);
    }
};

QTEST_GUILESS_MAIN(tst_capture)
#include "tst_capture.moc"
