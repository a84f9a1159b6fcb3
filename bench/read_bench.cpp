// Figures of the tool's exchanges with the drive, each beside its baseline, measured in one run
// against the simulated drive:
//   - a whole-set read with replies paced as on a real line: a bare libmodbus loop of single
//     reads, the main window reading one register per request and in blocks, and the line's
//     limits for both;
//   - a poll through the main window beside the same two requests with bare libmodbus;
//   - the grid fill of all rows;
//   - the longest stall of the UI thread (a 10 ms heartbeat timer) during a whole read, a write
//     of ten values with its backup and twenty polls at 1200 bit/s, beside the same exchanges on
//     the UI thread; then the write again in a child process in which every fsync/fdatasync
//     takes 200 ms longer (the preloaded qmr_slow_sync library);
//   - how long closing the window takes in the middle of a request, and how long the search
//     window takes to return after "Отмена" (with the tries sent after it);
//   - a soak: polling with a fault every 50 requests, resident memory and failures reported.
//
//     qmr_read_bench [--soak-seconds N]   (default 60; 3600 for the hour-long soak)
//     qmr_read_bench --grid-only          (the poll and the grid fill alone)
//     qmr_read_bench --ui-only            (the stalls, the close and the search cancel alone)
#include "OwnFolders.h"
#include "app/DriveSearchWindow.h"
#include "app/ParamGrid.h"
#include "app/Start_window.h"
#include "dialogs/Select_device.h"
#include "model/files/BackupStore.h"
#include "sim/DriveSim.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double ms_of(std::chrono::microseconds us) {
    return double(us.count()) / 1000.0;
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double median_ms(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(ms_since(start));
    }
    return median(times);
}

// Resident memory of this process, in kilobytes.
long resident_kb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Longest gap between ticks of a 10 ms timer on the UI thread.
class Heartbeat {
public:
    Heartbeat() {
        timer_.setInterval(10);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            longest_ =
                std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
            last_ = now;
        });
    }
    void start() {
        longest_ = 0;
        last_ = Clock::now();
        timer_.start();
    }
    double stop() {
        timer_.stop();
        return longest_;
    }

private:
    QTimer timer_;
    Clock::time_point last_;
    double longest_ = 0;
};

class BareLine {
public:
    BareLine(const QString& port, const SimLine& line) {
        ctx_ = modbus_new_rtu(port.toLocal8Bit().constData(), line.baud, line.parity, 8,
                              line.stop_bits);
        if (ctx_ && modbus_set_slave(ctx_, 1) == 0 && modbus_connect(ctx_) == 0) {
            modbus_set_response_timeout(ctx_, 1, 500000);
            return;
        }
        std::fprintf(stderr, "bare libmodbus: cannot open %s\n", qPrintable(port));
        if (ctx_)
            modbus_free(ctx_);
        ctx_ = nullptr;
    }
    ~BareLine() {
        if (ctx_) {
            modbus_close(ctx_);
            modbus_free(ctx_);
        }
    }
    BareLine(const BareLine&) = delete;
    BareLine& operator=(const BareLine&) = delete;

    void read(int first, int count) {
        uint16_t values[MODBUS_MAX_READ_REGISTERS];
        if (!ctx_ || modbus_read_registers(ctx_, first, count, values) != count)
            std::fprintf(stderr, "bare libmodbus: read of 0x%04X failed\n", first);
    }

private:
    modbus_t* ctx_ = nullptr;
};

// The main window on the simulated drive, its boxes counted instead of shown.
struct Window {
    std::unique_ptr<Start_window> w;
    QStringList messages;

    Window(const QString& port, int baud) {
        qputenv("QMR_EXTRA_PORTS", port.toUtf8());
        w = std::make_unique<Start_window>();
        w->prompts.message = [this](const QString& text, const QString&) { messages << text; };
        w->prompts.confirm = [](const QString&) { return true; };
        // Every question is answered as it comes: none waits for a hand that is not there.
        w->prompts.write_list = [](const QString&, const QString&, const WriteList&,
                                   const QStringList&) { return 0; }; // Записать
        w->prompts.choose = [](const QString&, const QString&, const QStringList& buttons) {
            return int(buttons.size()) - 1; // the one that changes nothing
        };
        QTimer::singleShot(0, w->form_div, [this] { w->form_div->button1_Click(); });
        w->Start_window_Load();
        w->cbBoud->setCurrentText(QString::number(baud));
    }
    void settle() const {
        while (w->line_busy())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    void click(QPushButton* button) const {
        button->click();
        settle();
    }
    void connect_line() {
        click(w->btnConnect);
        w->timer1.stop(); // polls only where a figure asks for them
    }
    double read_ms(bool single, int runs) {
        w->single_reads_item->setChecked(single);
        return median_ms(runs, [&] {
            click(w->download_param);
            w->timer1.stop();
        });
    }
};

std::vector<quint16> table_registers() {
    QMR_data model;
    std::vector<quint16> out;
    for (const auto& [code, rec] : model.param_QMR)
        out.push_back(rec.address);
    return out;
}

std::unique_ptr<DriveSim> paced_sim(int baud) {
    DriveSim::Options options;
    options.line = {baud, 'N', 1};
    options.wire_time = true;
    auto sim = std::make_unique<DriveSim>(options);
    sim->start();
    return sim;
}

// Line time of the requests the drive heard: request 8 bytes, reply 5 + 2 per register.
double line_limit_ms(const std::vector<DriveSim::Request>& log, const SimLine& line) {
    double total = 0;
    for (const DriveSim::Request& r : log)
        total += ms_of(DriveSim::wire_time(line, 8, r.function == 3 ? 5 + 2 * r.value : 8));
    return total;
}

void whole_set_reads() {
    const std::vector<quint16> regs = table_registers();
    std::printf("Whole-set read of %zu parameters, replies paced as on the line (median)\n",
                regs.size());
    std::printf("  %-10s %11s %11s %11s %11s %11s   %s\n", "line", "bare loop", "single",
                "single/bare", "block", "block/limit", "line limits single | block");
    for (const int baud : {9600, 57600}) {
        const auto sim = paced_sim(baud);
        const SimLine line = sim->line();
        const int runs = baud == 9600 ? 3 : 5;
        double bare = 0;
        {
            BareLine bare_line(sim->port(), line);
            bare = median_ms(runs, [&] {
                for (const quint16 reg : regs)
                    bare_line.read(reg, 1);
            });
        }
        Window window(sim->port(), baud);
        window.connect_line();
        const double single = window.read_ms(true, runs);
        sim->clear_requests();
        const double block = window.read_ms(false, runs);
        auto log = sim->requests();
        log.resize(log.size() / std::size_t(runs)); // one read's requests
        const double single_limit = ms_of(DriveSim::wire_time(line, 8, 7)) * double(regs.size());
        const double block_limit = line_limit_ms(log, line);
        std::printf("  %-10s %8.0f ms %8.0f ms %11.3f %8.0f ms %11.2f   %.0f ms | %.0f ms (%zu "
                    "requests)\n",
                    qPrintable(to_text(line)), bare, single, single / bare, block,
                    block / block_limit, single_limit, block_limit, log.size());
    }
    std::printf("  goals: block at 9600 N 1 <= 1300 ms and <= 1.10 x its limit; single <= 1.03 x "
                "the bare loop\n\n");
}

void poll_and_grid() {
    const auto sim = paced_sim(9600);
    double bare = 0;
    {
        BareLine bare_line(sim->port(), sim->line());
        bare = median_ms(21, [&] {
            bare_line.read(0x3000, 1);
            bare_line.read(0x1002, 6);
        });
    }
    Window window(sim->port(), 9600);
    window.connect_line();
    const double poll = median_ms(21, [&] {
        window.w->update_online();
        window.settle();
    });
    std::printf("Poll (status, then six live values), 9600 N 1 paced, median of 21\n");
    std::printf("  bare libmodbus %6.1f ms   main window %6.1f ms   ratio %.3f (goal <= 1.05)\n\n",
                bare, poll, poll / bare);

    const double fill = median_ms(21, [&] { window.w->display_param_new("Все парметры"); });
    std::printf("Grid fill of all %d rows (display_param_new), median of 21\n",
                window.w->dgRegister->model()->rowCount());
    std::printf("  %.1f ms (goal <= 10 ms)\n\n", fill);
}

void window_stall(bool slow_disk) {
    const auto sim = paced_sim(1200);
    Window window(sim->port(), 1200);
    Start_window& w = *window.w;
    Heartbeat heartbeat;

    heartbeat.start();
    window.connect_line();
    const double read = heartbeat.stop();

    const char* codes[] = {"P017", "P018", "P300", "P301", "P302",
                           "P303", "P304", "P305", "P306", "PA00"};
    for (const char* code : codes)
        w.inverter.write_param_file(code,
                                    quint16(w.inverter.return_dict_array(code).device_value ^ 1));
    heartbeat.start();
    const auto write_start = Clock::now();
    window.click(w.bn_wtire_param);
    const double write_took = ms_since(write_start);
    w.timer1.stop();
    const double write = heartbeat.stop();
    if (slow_disk) {
        // What the window's thread would wait for if it wrote the backup itself.
        const double backup_on_ui = median_ms(1, [&] {
            BackupStore().save(w.inverter.return_name_param(), w.inverter.param_QMR,
                               w.session.line().port, w.session.line().unit);
        });
        std::printf("Longest stall of the UI thread, 1200 N 1 paced, every fsync/fdatasync +200 ms\n");
        std::printf("  %-34s %5.0f ms   the backup alone on the UI thread: %.0f ms (the write "
                    "took %.0f ms; goal <= 50 ms)\n",
                    "write of 10 values with backup", write, backup_on_ui, write_took);
        return;
    }

    heartbeat.start();
    for (int i = 0; i < 20; ++i) {
        w.update_online();
        window.settle();
    }
    const double polls = heartbeat.stop();

    // The same exchanges run on the UI thread stall it for their whole length: the model's own
    // client takes the line the window's session leaves.
    w.session.close();
    window.settle();
    w.inverter.modbusCluent_QMR.Connect(w.session.line());
    const double poll_on_ui = median_ms(5, [&] { w.inverter.return_array_onlin(); });
    const double read_on_ui = median_ms(1, [&] { w.inverter.QMR_read_from_modbus_not_param(); });

    std::printf("Longest stall of the UI thread (10 ms heartbeat), 1200 N 1 paced\n");
    std::printf("  %-34s %8s   %s\n", "exchange", "stall", "same exchange on the UI thread");
    std::printf("  %-34s %5.0f ms   %.0f ms (block read; one register per request: ~%.0f s)\n",
                "whole read (connect)", read, read_on_ui,
                ms_of(DriveSim::wire_time(sim->line(), 8, 7)) * 304 / 1000.0);
    std::printf("  %-34s %5.0f ms\n", "write of 10 values with backup", write);
    std::printf("  %-34s %5.0f ms   %.0f ms each\n", "20 polls", polls, poll_on_ui);
    std::printf("  goal <= 50 ms; boxes shown: %lld\n\n",
                static_cast<long long>(window.messages.size()));
}

// The stall of the write with its backup on a disk where every sync is slow: this program
// again, with the slow-sync library preloaded.
void window_stall_on_a_slow_disk(const QString& self) {
    std::fflush(stdout); // the child writes to the same output
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QMR_SLOW_SYNC_LIB));
    env.insert(QStringLiteral("QMR_SYNC_DELAY_MS"), QStringLiteral("200"));
    // A sanitized build: the preloaded library comes before the sanitizers' runtime.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(self, {QStringLiteral("--slow-disk-stall")});
    child.waitForFinished(-1);
    std::printf("\n");
}

// Closing the main window while a whole read is on a slow line: how long close() and the
// window's end take, beside the request it used to wait for.
void close_mid_request() {
    DriveSim::Options options;
    options.reply_delay_ms = 1000; // a slow drive: every request in flight for a second
    DriveSim sim(options);
    sim.start();
    Window window(sim.port(), 57600);
    window.click(window.w->btnConnect);
    window.w->timer1.stop();
    window.w->download_param->click();
    const std::size_t before = sim.requests().size();
    while (sim.requests().size() < before + 2)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const auto start = Clock::now();
    window.w->close();
    window.w.reset();
    const double closed = ms_since(start);
    std::printf("Closing the window in the middle of a request (each takes 1 s)\n");
    std::printf("  %.1f ms (goal <= 100 ms; it waited for the request in flight: up to 1500 ms, "
                "2500 ms behind a gateway)\n\n",
                closed);
}

// "Отмена" in the search window during a pass at 9600 bit/s where nothing answers: how long
// until the window is done, and the tries that went out after it.
void search_cancel() {
    DriveSim::Options options;
    options.address = 200; // nobody at the addresses the pass asks
    DriveSim sim(options);
    sim.start();
    DriveSession session;
    DriveSearchWindow search(session, sim.port(), {9600, SerialParity::None, SerialStopBits::One},
                             1);
    search.start();
    while (sim.requests().size() < 3)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const std::size_t before = sim.requests().size();
    const auto start = Clock::now();
    search.cancel();
    const double returned = ms_since(start);
    const bool stopped = !search.running();
    while (session.busy())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double line_free = ms_since(start);
    std::printf("Search: \"Отмена\" during a pass\n");
    std::printf("  window done after %.1f ms (%s; goal <= 100 ms), line free after %.0f ms, "
                "tries after the cancel: %zu (the one in flight may finish)\n\n",
                returned, stopped ? "stopped" : "still running", line_free,
                sim.requests().size() - before);
}

void soak(int seconds) {
    DriveSim::Options options;
    DriveSim sim(options);
    sim.start();
    Window window(sim.port(), 57600);
    Start_window& w = *window.w;
    window.click(w.btnConnect); // polling runs at 500 ms from here

    constexpr int fault_every = 50;
    long long requests = 0, next_fault = fault_every, faults = 0, failed_polls_seen = 0;
    int last_failed = 0;
    long base_kb = -1, max_kb = 0, end_kb = 0;
    const auto start = Clock::now();
    auto last_sample = start;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (w.failed_polls > last_failed)
            ++failed_polls_seen;
        last_failed = w.failed_polls;
        // The simulator's own log is emptied as it goes, so that only the tool's memory shows.
        requests += (long long)sim.requests().size();
        sim.clear_requests();
        if (requests >= next_fault) {
            sim.add_fault({DriveSim::FaultAction::NoReply, 0, -1, 1, true, 0, 0});
            ++faults;
            next_fault += fault_every;
        }
        if (Clock::now() - last_sample >= std::chrono::seconds(1)) {
            last_sample = Clock::now();
            end_kb = resident_kb();
            // The first seconds fill caches and pools; the baseline is taken after them.
            if (base_kb < 0 &&
                Clock::now() - start >= std::chrono::seconds(std::min(10, seconds / 4)))
                base_kb = end_kb;
            if (base_kb >= 0)
                max_kb = std::max(max_kb, end_kb);
        }
    });
    watch.start();
    while (Clock::now() - start < std::chrono::seconds(seconds))
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    watch.stop();
    window.settle();

    std::printf("Soak: %d s of polling at 57600 bit/s, one silent request every %d\n", seconds,
                fault_every);
    std::printf("  requests %lld, faults injected %lld, failed polls shown %lld, boxes %lld, "
                "still connected: %s\n",
                requests, faults, failed_polls_seen, static_cast<long long>(window.messages.size()),
                w.connected() ? "yes" : "no");
    std::printf("  resident memory after warm-up %ld kB, highest %ld kB, at the end %ld kB: "
                "growth %ld kB (goal: flat within 1024 kB)\n",
                base_kb, max_kb, end_kb, max_kb - base_kb);
}

} // namespace

int main(int argc, char* argv[]) {
    const OwnFolders folders; // nothing of the machine's own settings or data
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian));
    int soak_seconds = 60;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--soak-seconds")); at > 0)
        soak_seconds = std::max(10, args.value(at + 1).toInt());

    if (args.contains(QStringLiteral("--grid-only"))) {
        poll_and_grid();
        return 0;
    }
    if (args.contains(QStringLiteral("--slow-disk-stall"))) {
        window_stall(true);
        return 0;
    }
    if (args.contains(QStringLiteral("--ui-only"))) {
        window_stall(false);
        window_stall_on_a_slow_disk(app.applicationFilePath());
        close_mid_request();
        search_cancel();
        return 0;
    }
    whole_set_reads();
    poll_and_grid();
    window_stall(false);
    window_stall_on_a_slow_disk(app.applicationFilePath());
    close_mid_request();
    search_cancel();
    soak(soak_seconds);
    return 0;
}
