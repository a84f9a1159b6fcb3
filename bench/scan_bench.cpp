// How long a drive search takes on the simulated drive pacing its replies like a real line:
// the pass over 36 settings at two addresses, and all 247 addresses at 9600 bit/s. Beside
// each: the line's floor (every try that meets silence waits only until a reply's first
// character could be in, without the drive's margin) and the old way, one guess per 1.5 s
// time-out.
#include "model/DriveSearch.h"
#include "sim/DriveSim.h"

#include <algorithm>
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

// The median of three searches, each on a fresh simulated drive.
Measured measure(const SimLine& line, int address, const SearchPlan& plan_in) {
    std::vector<Measured> runs;
    for (int i = 0; i < 3; ++i) {
        DriveSim::Options options;
        options.line = line;
        options.address = address;
        options.wire_time = true;
        DriveSim sim(options);
        sim.start();
        SearchPlan plan = plan_in;
        plan.port = sim.port();
        ModbusClient client;
        const auto start = Clock::now();
        Measured m;
        m.outcome = DriveSearch(client, {}).run(plan);
        m.seconds = seconds_since(start);
        runs.push_back(m);
    }
    std::sort(runs.begin(), runs.end(),
              [](const Measured& a, const Measured& b) { return a.seconds < b.seconds; });
    return runs[1];
}

void row(const char* what, const Measured& m, double floor, int guesses) {
    std::printf("%-52s %7.2f s   floor %6.2f s   ratio %4.2f   1.5 s per guess %6.0f s   "
                "tries %3d, found %zu\n",
                what, m.seconds, floor, m.seconds / floor, guesses * 1.5, m.outcome.tries,
                m.outcome.found.size());
}

} // namespace

int main() {
    SearchPlan pass;
    pass.addresses = pass_addresses(7);
    double pass_floor = 0;
    for (const SearchSetting& s : pass.settings)
        pass_floor += floor_seconds(s) * double(pass.addresses.size());

    std::printf("Drive search on the paced simulated drive\n");
    row("pass, 36 settings x addresses 7 and 1, nothing answers",
        measure({115200, 'N', 1}, 1, pass), pass_floor, 72);
    row("pass, drive at 9600 N 1, address 1", measure({9600, 'N', 1}, 1, pass), pass_floor, 72);
    row("pass, drive at 300 O 1, address 7", measure({300, 'O', 1}, 7, pass), pass_floor, 72);

    const SearchSetting at_9600{9600, SerialParity::None, SerialStopBits::One};
    SearchPlan sweep;
    sweep.settings = {at_9600};
    sweep.addresses = {};
    sweep.all_addresses = true;
    sweep.fallback = at_9600;
    row("all addresses 1..247 at 9600 N 1, drive at 247", measure(sim_line(at_9600), 247, sweep),
        247 * floor_seconds(at_9600), 247);
    return 0;
}
