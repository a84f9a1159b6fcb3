// Figures of a plant backup, each beside its baseline, measured in one run against simulated
// gateways on 127.0.0.1 (half Modbus TCP, half RTU over TCP), ten drives behind each, replies
// paced as on a 19200 bit/s line:
//   - `qmr-cli plant backup` of every drive, beside the slowest line's own time (its drives'
//     whole reads back to back, that line alone), and the command's peak resident memory;
//   - the same plant with two lines dead (a gateway that refuses connections, one that accepts
//     and never answers): when each line ends, beside the live lines' own time.
//
//     qmr_plant_bench [--gateways N] [--drives N]     (20 and 10 unless told)
#include "OwnFolders.h"
#include "model/plant/PlantBackup.h"
#include "sim/DriveSim.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

struct Options {
    int gateways = 20;
    int drives = 10;
};

// The gateway's reply time-out for every line of the bench: long enough for a paced reply,
// short enough that a dead gateway's drives do not take minutes.
constexpr int line_timeout_ms = 1000;

std::unique_ptr<DriveSim> gateway(int index, int drives) {
    DriveSim::Options options;
    options.transport = index % 2 == 0 ? DriveSim::Transport::ModbusTcp
                                       : DriveSim::Transport::RtuOverTcp;
    options.line = {19200, 'N', 1};
    options.wire_time = true;
    for (int a = 2; a <= drives; ++a)
        options.more_addresses.push_back(a);
    auto sim = std::make_unique<DriveSim>(options);
    sim->start();
    return sim;
}

PlantLine line_for(const QString& port, int index, int drives) {
    PlantLine line;
    line.name = QStringLiteral("gw%1").arg(index + 1);
    line.port = port;
    line.timeout_ms = line_timeout_ms;
    for (int a = 1; a <= drives; ++a)
        line.drives.push_back({QStringLiteral("gw%1-addr%2").arg(index + 1).arg(a), a,
                               QStringLiteral("QMR"), {}, {}});
    return line;
}

// Runs qmr-cli plant backup on `inventory`; its wall time in ms and peak resident memory in kB.
struct ChildRun {
    double ms = 0;
    long max_rss_kb = 0;
    int code = -1;
};
ChildRun run_cli(const QString& cli, const QString& inventory, const QString& out) {
    const QByteArray program = cli.toLocal8Bit(), file = inventory.toLocal8Bit(),
                     folder = out.toLocal8Bit();
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>("plant"),
                    const_cast<char*>("backup"), const_cast<char*>(file.constData()),
                    const_cast<char*>("-o"), const_cast<char*>(folder.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    ChildRun run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0)
        return run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    posix_spawn_file_actions_destroy(&actions);
    run.ms = double(clock.nsecsElapsed()) / 1e6;
    run.max_rss_kb = usage.ru_maxrss;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Runs a backup in this process; when each line ended, in ms from the start.
std::vector<double> line_times(const PlantInventory& inventory, const QString& root,
                               PlantBackupResult* result) {
    PlantBackup run(inventory, root, root, drive_set_for);
    std::vector<double> ended(inventory.lines.size(), 0);
    QElapsedTimer clock;
    QObject::connect(&run, &PlantBackup::line_progress, &run, [&](int line, int done, int total) {
        if (done == total)
            ended[std::size_t(line)] = double(clock.nsecsElapsed()) / 1e6;
    });
    bool finished = false;
    QObject::connect(&run, &PlantBackup::finished, &run, [&](const PlantBackupResult& r) {
        *result = r;
        finished = true;
        QCoreApplication::exit();
    });
    clock.start();
    if (!run.start())
        return ended;
    if (!finished)
        QCoreApplication::exec();
    return ended;
}

QString write_inventory(const QTemporaryDir& dir, const QString& name,
                        const PlantInventory& inventory) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(plant_inventory_json(inventory));
    return path;
}

} // namespace

int main(int argc, char* argv[]) {
    const OwnFolders folders; // nothing of the machine's own settings or data
    QCoreApplication app(argc, argv);
    Options options;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--gateways")
            options.gateways = std::max(2, args[i + 1].toInt());
        else if (args[i] == u"--drives")
            options.drives = std::clamp(args[i + 1].toInt(), 1, 247);
    }
    const QString cli = QDir(app.applicationDirPath()).filePath(QStringLiteral("../cli/qmr-cli"));
    QTemporaryDir dir;

    std::vector<std::unique_ptr<DriveSim>> sims;
    PlantInventory plant;
    for (int g = 0; g < options.gateways; ++g) {
        sims.push_back(gateway(g, options.drives));
        plant.lines.push_back(line_for(sims.back()->port(), g, options.drives));
    }
    std::printf("Plant: %d gateways (Modbus TCP and RTU over TCP in turn), %d drives each, "
                "replies paced as at 19200 8N1, reply time-out %d ms\n",
                options.gateways, options.drives, line_timeout_ms);

    // The baseline: one line of each transport alone.
    double slowest_alone = 0;
    for (int g = 0; g < 2; ++g) {
        PlantInventory one;
        one.lines.push_back(plant.lines[std::size_t(g)]);
        const ChildRun alone = run_cli(cli, write_inventory(dir, QStringLiteral("one%1.json").arg(g), one),
                                       dir.filePath(QStringLiteral("alone%1").arg(g)));
        std::printf("  line %s alone (%s): %.0f ms, exit %d\n", qPrintable(one.lines[0].name),
                    g == 0 ? "Modbus TCP" : "RTU over TCP", alone.ms, alone.code);
        slowest_alone = std::max(slowest_alone, alone.ms);
    }

    const ChildRun all = run_cli(cli, write_inventory(dir, QStringLiteral("plant.json"), plant),
                                 dir.filePath(QStringLiteral("all")));
    std::printf("%-58s %10s %12s\n", "", "measured", "baseline");
    std::printf("%-58s %8.0f ms %9.0f ms  (%.2fx; goal <= 1.15x)\n",
                qPrintable(QStringLiteral("plant backup, %1 drives, every line at once (exit %2)")
                               .arg(plant.drive_count())
                               .arg(all.code)),
                all.ms, slowest_alone, all.ms / slowest_alone);
    std::printf("%-58s %8.1f MB %12s\n", "  peak resident memory of qmr-cli", all.max_rss_kb / 1024.0,
                "goal <= 100 MB");

    // Two dead lines: a port nobody listens on, a gateway that takes every request and never
    // answers.
    PlantInventory dead = plant;
    {
        const int refused_port = sims[0]->tcp_port();
        sims[0].reset(); // nothing listens there now
        dead.lines[0].port = QStringLiteral("tcp://127.0.0.1:%1").arg(refused_port);
        sims[1]->add_fault({DriveSim::FaultAction::NoReply, 0, -1, 0, false, 0, 0});
    }
    PlantBackupResult result;
    // What one drive that does not answer costs on its own, for the silent gateway's baseline.
    PlantInventory silent_one;
    silent_one.lines.push_back(dead.lines[1]);
    silent_one.lines[0].drives.resize(1);
    const double one_silent =
        line_times(silent_one, dir.filePath(QStringLiteral("silent")), &result)[0];
    const std::vector<double> ended = line_times(dead, dir.filePath(QStringLiteral("dead")), &result);
    double live_slowest = 0;
    for (std::size_t l = 2; l < ended.size(); ++l)
        live_slowest = std::max(live_slowest, ended[l]);
    const auto failed = std::count_if(result.drives.begin(), result.drives.end(), [](const auto& r) {
        return r.state != PlantDriveResult::State::Read;
    });
    std::printf("%-58s %8.0f ms %9.0f ms  (one refused connection, not one a drive)\n",
                "  two dead lines: gateway refusing connections, line ends",
                ended[0], double(line_timeout_ms));
    std::printf("%-58s %8.0f ms %9.0f ms  (%d x one silent drive alone, %.0f ms)\n",
                "  gateway answering nothing, line ends", ended[1],
                double(options.drives) * one_silent, options.drives, one_silent);
    std::printf("%-58s %8.0f ms %9.0f ms  (%.2fx the slowest line alone)\n",
                "  the other lines, the slowest ends", live_slowest, slowest_alone,
                live_slowest / slowest_alone);
    std::printf("%-58s %8lld of %d listed as not read\n", "  dead drives", (long long)failed,
                2 * options.drives);
    return 0;
}
