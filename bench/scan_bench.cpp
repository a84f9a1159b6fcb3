// How long a drive search takes on the simulated drive pacing its replies like a real line:
// the pass over 36 settings at two addresses, all 247 addresses at 9600 bit/s, and the full
// search of a drive at 19200 8E1, address 7; with the drive answering at once and 40 ms late
// (--reply-delay N: that delay only). Beside each: the line's floor (every try that meets
// silence waits only until a reply's first character could be in, without the drive's
// margin), the figures measured before late replies were watched for, and the old way, one
// guess per 1.5 s time-out.
#include "OwnFolders.h"
#include "model/line/DriveSearch.h"
#include "sim/DriveSim.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A silent try at the line's pace: 12.5 characters.
double floor_seconds(const SearchSetting& s) {
    const int bits = 1 + 8 + (s.parity == SerialParity::None ? 0 : 1) +
                     (s.stop_bits == SerialStopBits::Two ? 2 : 1);
    return 12.5 * bits / s.baud;
}

SimLine sim_line(const SearchSetting& s) {
    return {s.baud, parity_letter(s.parity), s.stop_bits == SerialStopBits::Two ? 2 : 1};
}

struct Measured {
    double seconds = 0;
    SearchOutcome outcome;
};

// The median of `runs` searches, each on a fresh simulated drive. A search that goes past the
// drive's setting without finding it is stopped there: it has missed the drive.
Measured measure(const SimLine& line, int address, int reply_delay_ms, const SearchPlan& plan_in,
                 int runs = 3) {
    std::vector<Measured> measured;
    for (int i = 0; i < runs; ++i) {
        DriveSim::Options options;
        options.line = line;
        options.address = address;
        options.wire_time = true;
        options.reply_delay_ms = reply_delay_ms;
        DriveSim sim(options);
        sim.start();
        SearchPlan plan = plan_in;
        plan.port = sim.port();
        const auto drive_at =
            std::find_if(plan.settings.begin(), plan.settings.end(),
                         [&line](const SearchSetting& s) { return sim_line(s) == line; });
        std::atomic<bool> past_the_drive = false;
        SearchCallbacks callbacks;
        callbacks.progress = [&](const SearchProgress& p) {
            const auto at = std::find(plan.settings.begin(), plan.settings.end(), p.setting);
            if (drive_at != plan.settings.end() && at > drive_at)
                past_the_drive = true;
        };
        callbacks.cancelled = [&] { return past_the_drive.load(); };
        ModbusClient client;
        const auto start = Clock::now();
        Measured m;
        m.outcome = DriveSearch(client, callbacks).run(plan);
        m.seconds = seconds_since(start);
        measured.push_back(m);
    }
    std::sort(measured.begin(), measured.end(),
              [](const Measured& a, const Measured& b) { return a.seconds < b.seconds; });
    return measured[measured.size() / 2];
}

void row(const char* what, int delay_ms, const Measured& m, double floor, double before,
         int guesses) {
    std::printf("%-50s %3d ms %7.2f s (before %7.2f s)   floor %6.2f s   ratio %4.2f   "
                "1.5 s per guess %6.0f s   tries %4d, found %s\n",
                what, delay_ms, m.seconds, before, floor, m.seconds / floor, guesses * 1.5,
                m.outcome.tries, m.outcome.any_drive() ? "yes" : "no");
    std::fflush(stdout);
}

// Measured on the search as it was before it watched for late replies, RelWithDebInfo, on the
// shared 2-core build machine; at 40 ms the old search missed the drive every time, and its
// figure is the time until it had gone past the drive's setting (the pass and the full search)
// or through all addresses.
struct Before {
    double pass_silent;
    double pass_19200;
    double sweep_9600;
    double full_19200;
};
Before before_for(int delay_ms) {
    if (delay_ms == 0)
        return {8.85, 0.48, 8.57, 25.50};
    return {9.17, 0.55, 9.60, 36.34};
}

} // namespace

int main(int argc, char** argv) {
    const OwnFolders folders; // nothing of the machine's own settings or data
    QCoreApplication app(argc, argv);
    std::vector<int> delays{0, 40};
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--reply-delay"));
        i > 0 && i + 1 < args.size())
        delays = {args.at(i + 1).toInt()};

    SearchPlan pass;
    pass.addresses = pass_addresses(7);
    double pass_floor = 0;
    for (const SearchSetting& s : pass.settings)
        pass_floor += floor_seconds(s) * double(pass.addresses.size());

    const SearchSetting at_9600{9600, SerialParity::None, SerialStopBits::One};
    SearchPlan sweep;
    sweep.settings = {at_9600};
    sweep.addresses = {};
    sweep.all_addresses = true;
    sweep.fallback = at_9600;

    // A drive at 19200 8E1, address 7: the full search goes through 9600 and 19200 8N1 at
    // every address before it.
    const SearchSetting at_19200{19200, SerialParity::Even, SerialStopBits::One};
    const SearchPlan full = full_search_plan(QString(), 1, false);
    const auto full_at = std::find(full.settings.begin(), full.settings.end(), at_19200);
    double full_floor = 0;
    for (auto s = full.settings.begin(); s != full_at; ++s)
        full_floor += floor_seconds(*s) * 247;
    full_floor += floor_seconds(at_19200) * 7;

    std::printf("Drive search on the paced simulated drive (reply delay, time now, before)\n");
    for (const int delay : delays) {
        const Before before = before_for(delay);
        row("pass, 36 settings x addresses 7 and 1, silence", delay,
            measure({115200, 'N', 1}, 1, delay, pass), pass_floor, before.pass_silent, 72);
        row("pass, drive at 19200 E 1, address 7", delay,
            measure(sim_line(at_19200), 7, delay, pass), pass_floor, before.pass_19200, 72);
        row("all addresses 1..247 at 9600 N 1, drive at 247", delay,
            measure(sim_line(at_9600), 247, delay, sweep), 247 * floor_seconds(at_9600),
            before.sweep_9600, 247);
        row("full search, drive at 19200 E 1, address 7", delay,
            measure(sim_line(at_19200), 7, delay, full, 1), full_floor, before.full_19200,
            int(full_at - full.settings.begin()) * 247 + 7);
    }
    return 0;
}
