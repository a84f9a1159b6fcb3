// Figures of the capture at the line's full rate, each beside its baseline, measured in one run
// against the simulated drive pacing its replies as a real line:
//   - samples a second captured (six live values in one block, the status once a second) at
//     9600, 19200 and 57600 bit/s beside what the line can carry, and at 57600 beside a bare
//     libmodbus loop of the same reads;
//   - the longest stall of the window's thread (a 10 ms heartbeat) while "Быстрая запись" plots
//     a capture at 57600 bit/s, beside the same capture with the window not plotting;
//   - the memory of a 10-minute capture at 57600 bit/s.
//
//     qmr_capture_bench [--seconds N]   (each rate measured over N seconds, 10 unless told)
//     qmr_capture_bench --window-only   (the window's stall alone)
#include "app/CapturePanel.h"
#include "app/TrendWindow.h"
#include "model/line/CaptureRate.h"
#include "model/line/CaptureRun.h"
#include "model/line/DriveSession.h"
#include "model/series/SeriesCatalog.h"
#include "sim/DriveSim.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QTimer>

#include <modbus.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Resident memory, kB.
long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

std::unique_ptr<DriveSim> paced_sim(int baud, bool paced = true) {
    DriveSim::Options options;
    options.line = SimLine{baud, 'N', 1};
    options.wire_time = paced;
    auto sim = std::make_unique<DriveSim>(options);
    sim->start();
    return sim;
}

LineSettings line_of(const DriveSim& sim, int baud) {
    LineSettings line;
    line.port = sim.port();
    line.baud = baud;
    line.parity = SerialParity::None;
    line.response_timeout_ms = 500;
    return line;
}

// The capture on a client of its own: samples a second and the line's limit.
std::pair<double, double> capture_rate(const DriveSim& sim, int baud, double seconds) {
    ModbusClient client;
    client.Connect(line_of(sim, baud));
    CaptureSettings settings;
    settings.post_s = seconds;
    CaptureRun run(client, qmr_series().registers, settings, true, nullptr, nullptr, nullptr);
    const CaptureOutcome outcome = run.run();
    return {outcome.rate, outcome.limit};
}

// The same reads in a bare libmodbus loop: the six values as one block, the status once a
// second.
double bare_rate(const DriveSim& sim, int baud, double seconds) {
    modbus_t* ctx = modbus_new_rtu(sim.port().toLocal8Bit().constData(), baud, 'N', 8, 1);
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 0, 500000);
    if (modbus_connect(ctx) != 0) {
        modbus_free(ctx);
        return 0;
    }
    uint16_t regs[6];
    long samples = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point next_status = start;
    while (seconds_since(start) < seconds) {
        if (Clock::now() >= next_status) {
            modbus_read_registers(ctx, 0x3000, 1, regs);
            next_status += std::chrono::seconds(1);
        }
        if (modbus_read_registers(ctx, 0x1002, 6, regs) == 6)
            ++samples;
    }
    const double rate = double(samples) / seconds_since(start);
    modbus_close(ctx);
    modbus_free(ctx);
    return rate;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    double seconds = 10;
    bool window_only = false;
    for (int i = 1; i < argc; ++i) {
        if (QString::fromLocal8Bit(argv[i]) == u"--seconds" && i + 1 < argc)
            seconds = QString::fromLocal8Bit(argv[i + 1]).toDouble();
        window_only = window_only || QString::fromLocal8Bit(argv[i]) == u"--window-only";
    }

    std::printf("Быстрая запись: шесть значений одним запросом, статус раз в секунду, %.0f с\n\n",
                seconds);
    std::printf("%-10s %12s %12s %8s %14s %8s\n", "бит/с", "выб/с", "предел", "доля",
                "libmodbus", "доля");
    for (const int baud : {9600, 19200, 57600}) {
        if (window_only)
            break;
        const auto sim = paced_sim(baud);
        const auto [rate, limit] = capture_rate(*sim, baud, seconds);
        if (baud == 57600) {
            const double bare = bare_rate(*sim, baud, seconds);
            std::printf("%-10d %12.1f %12.1f %7.3fx %14.1f %7.3fx\n", baud, rate, limit,
                        rate / limit, bare, rate / bare);
        } else {
            std::printf("%-10d %12.1f %12.1f %7.3fx %14s %8s\n", baud, rate, limit, rate / limit,
                        "", "");
        }
    }

    // The window's thread while "Быстрая запись" plots a capture at 57600 bit/s, beside the same
    // capture with the window shown and not plotting (what the machine's load alone costs).
    const auto stalls = [&](bool plot) {
        const auto sim = paced_sim(57600);
        DriveSession session;
        bool opened = false;
        session.open(line_of(*sim, 57600), nullptr, [&](JobResult r) { opened = r.done(); });
        Prompts prompts;
        TrendWindow window(prompts);
        window.resize(1200, 700);
        window.show();
        window.modes->setCurrentWidget(window.capture);
        window.capture->attach(&session);
        while (!opened)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        window.capture->trigger_kind->setCurrentIndex(1); // "Сразу"
        window.capture->pre->setValue(0);
        window.capture->post->setValue(seconds);
        for (QCheckBox* box : window.capture->values)
            box->setChecked(true);
        double longest = 0;
        int over_50 = 0, beats = 0;
        Clock::time_point last = Clock::now();
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const double gap = seconds_since(last) * 1000;
            ++beats;
            over_50 += gap > 50;
            longest = std::max(longest, gap);
            last = Clock::now();
        });
        heartbeat.start(10);
        // The window is shown and painted before the capture and the heartbeat start.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const Clock::time_point start = Clock::now();
        std::size_t samples = 0;
        qsizetype points = 0;
        last = start;
        if (plot) {
            window.capture->start_Click();
            while (window.capture->running())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            samples = window.capture->recording()->samples.size();
            points = window.capture->points_drawn();
        } else {
            CaptureSettings settings;
            settings.post_s = seconds;
            bool done = false;
            session.capture(settings, std::make_shared<CaptureControl>(), nullptr,
                            [&](CaptureResult r) {
                                samples = r.capture.shot.samples.size();
                                done = true;
                            });
            while (!done)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        std::printf("%-24s %8zu %8.0f %8lld %10.1f %7d/%d\n",
                    plot ? "рисует" : "не рисует (база)", samples,
                    double(samples) / seconds_since(start), static_cast<long long>(points),
                    longest, over_50, beats);
    };
    std::printf("\nПоток окна во время записи при 57600 бит/с (такт 10 мс; цель ≤ 50 мс):\n");
    std::printf("%-24s %8s %8s %8s %10s %9s\n", "окно", "выборок", "выб/с", "точек",
                "пауза, мс", ">50 мс");
    stalls(true);
    stalls(false);

    // A 10-minute capture at 57600 bit/s: 180 samples a second of six values.
    {
        const long before = resident_kb();
        CaptureRecorder recorder({CaptureTrigger::Kind::Now, 6, 0}, 0, 600);
        const qint64 count = 600 * 180;
        for (qint64 i = 0; i <= count; ++i) {
            CaptureSample s;
            s.time_us = i * 1'000'000 / 180;
            s.values = {1, 540, 380, 3, 1500, 30, 50};
            recorder.take(s);
        }
        const CaptureShot shot = recorder.shot();
        std::printf("\nПамять на 10 минут при 57600 бит/с: %lld выборок по %zu байт = %.1f МБ "
                    "(рост резидентной памяти с копией записи %.1f МБ)\n",
                    static_cast<long long>(shot.samples.size()), sizeof(CaptureSample),
                    double(shot.samples.size() * sizeof(CaptureSample)) / 1e6,
                    double(resident_kb() - before) / 1000);
    }
    return 0;
}
