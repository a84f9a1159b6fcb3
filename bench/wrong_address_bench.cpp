// How long a connect to an address where no drive answers takes until its error, on a serial
// line (a pseudo-terminal) and through both kinds of gateway on 127.0.0.1, with the panel's
// time-outs (1.5 s on a serial line, 2.5 s through a gateway). Beside it, in the same run, the
// same read as a connect made it before a first contact gave up at its first unanswered
// request: the block read again register by register, the lost reply asked once more. Two
// cases: a first connect (a fresh client), and a second one made at once after the first failed
// on the same client, which also waits out the first one's settle (a late reply may still come).
//
//     qmr_wrong_address_bench [--runs N]      (N tries of each, the median shown; 1 unless told)
#include "OwnFolders.h"
#include "modbus/ModbusClient.h"
#include "model/line/DriveSession.h"
#include "model/line/ParamExchange.h"
#include "model/line/ParamSet.h"
#include "sim/DriveSim.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int wrong_unit = 2; // the simulated drive is at address 1

struct Figure {
    double seconds = 0;
    std::size_t requests = 0; // what the line heard for the wrong address
    QString error;
};

// The median of `runs` tries of `attempt`, which must fail and set the moment its measured
// part began; the requests it made and the error of the last.
Figure measure(DriveSim& sim, int runs,
               const std::function<QString(Clock::time_point&)>& attempt) {
    std::vector<double> times;
    Figure figure;
    for (int i = 0; i < runs; ++i) {
        sim.clear_requests();
        Clock::time_point start;
        figure.error = attempt(start);
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        const std::vector<DriveSim::Request> heard = sim.requests();
        figure.requests = std::size_t(std::count_if(heard.begin(), heard.end(), [](const auto& r) {
            return r.unit == wrong_unit;
        }));
    }
    std::sort(times.begin(), times.end());
    figure.seconds = times[times.size() / 2];
    return figure;
}

// The connect as the window and qmr-cli make it; `times` connects one after the other on the
// same session, the time of the last measured by the caller from `start`.
QString connect_now(const LineSettings& line, int times, Clock::time_point& start) {
    DriveSession session(DriveSession::Mode::Synchronous);
    QString error = QStringLiteral("connected?");
    for (int i = 0; i < times; ++i) {
        start = Clock::now();
        session.connect(line, qmr_param_set(), nullptr, [&](ReadResult result) {
            if (!result.done())
                error = result.error;
        });
    }
    return error;
}

// The connect's read without giving up at the first silence: what it was before.
QString connect_before(const LineSettings& line, int times, Clock::time_point& start) {
    ModbusClient client;
    QString error = QStringLiteral("connected?");
    for (int i = 0; i < times; ++i) {
        start = Clock::now();
        ParamRecords records = qmr_param_set();
        bool refused = false;
        try {
            client.Connect(line);
            read_all_params(records, client, {}, {true, nullptr, &refused});
        } catch (const ModbusError& e) {
            error = e.message();
        }
        client.Disconnect(); // as a failed connect leaves it
    }
    return error;
}

} // namespace

int main(int argc, char** argv) {
    const OwnFolders folders; // nothing of the machine's own settings or data
    QCoreApplication app(argc, argv);
    int runs = 1;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--runs")); i > 0 && i + 1 < args.size())
        runs = std::max(1, args.at(i + 1).toInt());

    struct Transport {
        const char* name;
        DriveSim::Transport kind;
        double goal_s;
    };
    const Transport transports[] = {
        {"serial line (pty)", DriveSim::Transport::Pty, 3.5},
        {"Modbus TCP gateway", DriveSim::Transport::ModbusTcp, 6.0},
        {"RTU over TCP gateway", DriveSim::Transport::RtuOverTcp, 6.0},
    };
    std::printf("connect to address %d where no drive answers, until its error (median of %d;"
                " requests: all the connects made)\n",
                wrong_unit, runs);
    std::printf("%-22s %-22s %-9s %-9s %-9s %-9s %-6s %s\n", "transport", "connect", "now",
                "requests", "before", "requests", "ratio", "goal");
    for (const Transport& t : transports) {
        DriveSim::Options options;
        options.transport = t.kind;
        DriveSim sim(options);
        sim.start();
        const LineSettings line =
            panel_line_settings(sim.port(), wrong_unit, 57600, QStringLiteral("Non"),
                                QStringLiteral("1 стоп бит"));
        QString error;
        for (const int times : {1, 2}) {
            const Figure now = measure(
                sim, runs, [&](Clock::time_point& start) { return connect_now(line, times, start); });
            const Figure before = measure(sim, runs, [&](Clock::time_point& start) {
                return connect_before(line, times, start);
            });
            std::printf("%-22s %-22s %5.2f s   %-9zu %5.2f s   %-9zu %-6.2f <= %.1f s\n", t.name,
                        times == 1 ? "first" : "again, after a failed",
                        now.seconds, now.requests, before.seconds, before.requests,
                        now.seconds / before.seconds, t.goal_s);
            error = now.error;
        }
        std::printf("    %s\n", qPrintable(error));
    }
    return 0;
}
