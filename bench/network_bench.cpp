// Figures of the tool through a network gateway and of the full search, each beside its
// baseline, measured in one run against the simulated drives:
//   - a whole-set read over Modbus TCP on 127.0.0.1 through the client (in blocks and one
//     register per request) beside a bare libmodbus TCP loop making the same requests, and the
//     same read over RTU-over-TCP;
//   - the full search finding the drive at 19200 8E1, address 7, replies paced as on a real
//     line, beside the line's own floor for the tries it made;
//   - with --full-sweep, the whole sweep (every speed × format × address, nothing answering)
//     beside its floor; it takes some twenty minutes.
//
//     qmr_network_bench [--full-sweep]
#include "OwnFolders.h"
#include "modbus/ModbusClient.h"
#include "model/line/DriveSearch.h"
#include "model/line/ParamExchange.h"
#include "model/line/ParamSet.h"
#include "sim/DriveSim.h"

#include <QCoreApplication>
#include <QStringList>

#include <modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Range {
    int first = 0;
    int count = 0;
};

// The requests a whole-set read makes: one per register, or one per run of consecutive
// registers (at most 125), as the client's block read groups them.
std::vector<Range> ranges(const OrderedMap<ParamRecord>& records, bool blocks) {
    std::vector<int> regs;
    for (const auto& [code, record] : records)
        regs.push_back(record.address);
    std::vector<Range> out;
    if (!blocks) { // every record, in map order
        for (const int r : regs)
            out.push_back({r, 1});
        return out;
    }
    std::sort(regs.begin(), regs.end());
    regs.erase(std::unique(regs.begin(), regs.end()), regs.end());
    for (const int r : regs) {
        if (!out.empty() && out.back().first + out.back().count == r && out.back().count < 125)
            ++out.back().count;
        else
            out.push_back({r, 1});
    }
    return out;
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// A bare libmodbus Modbus TCP master: the same requests, nothing else.
class BareTcp {
public:
    explicit BareTcp(int port) : ctx_(modbus_new_tcp("127.0.0.1", port)) {
        modbus_set_slave(ctx_, 1);
        modbus_set_response_timeout(ctx_, 1, 0);
        if (modbus_connect(ctx_) != 0)
            std::fprintf(stderr, "bare libmodbus: cannot connect\n");
    }
    ~BareTcp() {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    void read(const std::vector<Range>& requests) {
        uint16_t values[125];
        for (const Range& r : requests)
            if (modbus_read_registers(ctx_, r.first, r.count, values) != r.count)
                std::fprintf(stderr, "bare libmodbus: read of 0x%04X failed\n", r.first);
    }

private:
    modbus_t* ctx_;
};

ModbusClient& connected(ModbusClient& client, const QString& port) {
    LineSettings line;
    line.port = port;
    line.unit = 1;
    line.response_timeout_ms = 1000;
    client.Connect(line);
    return client;
}

void print_row(const QString& what, double client, const QString& bare, const QString& ratio) {
    std::printf("%s\n", qPrintable(QStringLiteral("  %1 %2 %3 %4")
                                       .arg(what, -38)
                                       .arg(QString::number(client, 'f', 2), 8)
                                       .arg(bare, 10)
                                       .arg(ratio, 8)));
}

void network_reads() {
    const int runs = 201;
    OrderedMap<ParamRecord> records = qmr_param_set();
    std::printf("Чтение всех %zu параметров через шлюз на 127.0.0.1, медиана %d прогонов, мс\n",
                records.size(), runs);
    std::printf("%s\n", qPrintable(QStringLiteral("  %1 %2 %3 %4")
                                       .arg(QStringLiteral("запросы"), -38)
                                       .arg(QStringLiteral("клиент"), 8)
                                       .arg(QStringLiteral("libmodbus"), 10)
                                       .arg(QStringLiteral("отношение"), 8)));
    DriveSim::Options options;
    options.transport = DriveSim::Transport::ModbusTcp;
    DriveSim tcp(options);
    tcp.start();
    options.transport = DriveSim::Transport::RtuOverTcp;
    DriveSim rtu(options);
    rtu.start();
    ModbusClient over_tcp;
    ModbusClient over_rtu;
    connected(over_tcp, tcp.port());
    connected(over_rtu, rtu.port());
    BareTcp bare(tcp.tcp_port());
    for (const bool blocks : {true, false}) {
        const std::vector<Range> requests = ranges(records, blocks);
        ReadOptions read;
        read.blocks = blocks;
        // Turn about, so that the machine's load falls on both alike.
        std::vector<double> client_times, bare_times, rtu_times;
        for (int i = 0; i < runs; ++i) {
            auto start = Clock::now();
            read_all_params(records, over_tcp, Progress{}, read);
            client_times.push_back(ms_since(start));
            start = Clock::now();
            bare.read(requests);
            bare_times.push_back(ms_since(start));
            start = Clock::now();
            read_all_params(records, over_rtu, Progress{}, read);
            rtu_times.push_back(ms_since(start));
        }
        const double client = median(client_times);
        const double bare_ms = median(bare_times);
        const QString kind =
            QStringLiteral("%1, %2 запросов")
                .arg(blocks ? QStringLiteral("блоками") : QStringLiteral("по одному"))
                .arg(requests.size());
        print_row(QStringLiteral("Modbus TCP ") + kind, client, QString::number(bare_ms, 'f', 2),
                  QString::number(client / bare_ms, 'f', 2) + u'×');
        print_row(QStringLiteral("RTU через TCP ") + kind, median(rtu_times), QStringLiteral("—"),
                  QString());
    }
}

void goal_search() {
    DriveSim::Options options;
    options.line = {19200, 'E', 1};
    options.address = 7;
    options.wire_time = true;
    DriveSim sim(options);
    sim.start();
    ModbusClient client;
    const SearchOutcome outcome =
        DriveSearch(client, {}).run(full_search_plan(sim.port(), 1, true));
    std::printf("\nПолный поиск ПЧ на 19200 8E1, адрес 7 (ответы в темпе линии)\n");
    std::printf("  найден: %s\n",
                outcome.any_drive() ? qPrintable(found_text(outcome.found.front())) : "нет");
    std::printf("  попыток %d, %.1f с; предел линии %.1f с (%.2f×)\n", outcome.tries,
                double(outcome.elapsed_ms) / 1000.0, outcome.floor_ms / 1000.0,
                double(outcome.elapsed_ms) / outcome.floor_ms);
}

void full_sweep() {
    // A drive at a speed the search never tries: every try meets silence.
    DriveSim::Options options;
    options.line = {460800, 'N', 1};
    options.wire_time = true;
    DriveSim sim(options);
    sim.start();
    ModbusClient client;
    SearchPlan plan = full_search_plan(sim.port(), 1, true);
    const SearchOutcome outcome = DriveSearch(client, {}).run(plan);
    std::printf("\nВесь полный поиск, никто не отвечает: %zu настроек × %zu адресов\n",
                plan.settings.size(), plan.addresses.size());
    std::printf("  попыток %d, %.1f с; предел линии %.1f с (%.2f×)\n", outcome.tries,
                double(outcome.elapsed_ms) / 1000.0, outcome.floor_ms / 1000.0,
                double(outcome.elapsed_ms) / outcome.floor_ms);
}

} // namespace

int main(int argc, char* argv[]) {
    const OwnFolders folders; // nothing of the machine's own settings or data
    QCoreApplication app(argc, argv);
    network_reads();
    goal_search();
    if (app.arguments().contains(QStringLiteral("--full-sweep")))
        full_sweep();
    return 0;
}
