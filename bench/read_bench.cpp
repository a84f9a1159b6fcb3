// How long a whole parameter-set read takes: through the device model beside a bare libmodbus
// loop of the same 304 single-register reads on the same simulated line, and, with the
// simulated drive holding its replies back as a real line would, beside the line's physical
// limit.
#include "model/QMR_data.h"
#include "sim/DriveSim.h"

#include <QApplication>

#include <modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::vector<quint16> registers_in_read_order(const QMR_data& model) {
    std::vector<quint16> out;
    for (const auto& [code, rec] : model.param_QMR)
        out.push_back(rec.address);
    return out;
}

// The same reads with libmodbus alone: no progress window, no records, no error texts.
double bare_loop_ms(const QString& port, const SimLine& line, const std::vector<quint16>& regs,
                    int runs) {
    modbus_t* ctx =
        modbus_new_rtu(port.toLocal8Bit().constData(), line.baud, line.parity, 8, line.stop_bits);
    if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "bare libmodbus: cannot open %s\n", qPrintable(port));
        if (ctx)
            modbus_free(ctx);
        return -1;
    }
    modbus_set_response_timeout(ctx, 1, 500000);
    const double ms = median_ms(runs, [&] {
        for (const quint16 reg : regs) {
            uint16_t value = 0;
            if (modbus_read_registers(ctx, reg, 1, &value) != 1)
                std::fprintf(stderr, "bare libmodbus: read of 0x%04X failed\n", reg);
        }
    });
    modbus_close(ctx);
    modbus_free(ctx);
    return ms;
}

double model_read_ms(QMR_data& model, const QString& port, const SimLine& line, int runs) {
    const QString parity = line.parity == 'E' ? "Even" : line.parity == 'O' ? "Odd" : "Non";
    const QString stop = line.stop_bits == 1 ? "1 стоп бит" : "2 стоп бита";
    model.QMR_read_from_modbus(port, 1, line.baud, parity, stop);
    return median_ms(runs, [&] { model.QMR_read_from_modbus_not_param(); });
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QMR_data model;
    const std::vector<quint16> regs = registers_in_read_order(model);

    std::printf("Whole-set read of %zu parameters, one register per request (median)\n\n",
                regs.size());
    {
        DriveSim::Options options;
        options.line = {57600, 'N', 1};
        DriveSim sim(options);
        sim.start();
        const double through_model = model_read_ms(model, sim.port(), options.line, 15);
        const double bare = bare_loop_ms(sim.port(), options.line, regs, 15);
        std::printf("Unpaced pseudo-terminal, 57600 bit/s:\n");
        std::printf("  through QMR_data      %8.1f ms\n", through_model);
        std::printf("  bare libmodbus loop   %8.1f ms\n", bare);
        std::printf("  ratio                 %8.2f\n\n", through_model / bare);
    }

    std::printf("Paced as a real line (request 8 bytes, reply 7 bytes per register):\n");
    std::printf("  %-14s %12s %14s %8s\n", "line", "measured", "line limit", "ratio");
    for (const int baud : {9600, 57600}) {
        DriveSim::Options options;
        options.line = {baud, 'N', 1};
        options.wire_time = true;
        DriveSim sim(options);
        sim.start();
        const double measured =
            model_read_ms(model, sim.port(), options.line, baud == 9600 ? 3 : 7);
        const double limit =
            std::chrono::duration<double, std::milli>(DriveSim::wire_time(options.line, 8, 7))
                .count() *
            double(regs.size());
        std::printf("  %-14s %9.0f ms %11.0f ms %8.2f\n", qPrintable(to_text(options.line)),
                    measured, limit, measured / limit);
    }
    return 0;
}
