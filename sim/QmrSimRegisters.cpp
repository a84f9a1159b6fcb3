/*
 * Turns a series' parameter table into a register bank for the simulated drive, with one entry per
 * register address. Each row starts from a seed matched by its parameter code, or from its factory
 * value when no seed has that code. Read-only rows are seeded from the readings table and marked
 * unwritable. The other rows are seeded from the configured table and carry the factory value,
 * signedness, digit-wise flag and limits that SimDrive checks writes against.
 */
#include "QmrSimRegisters.h"

#include "model/series/SeriesCatalog.h"

#include <cstring>

namespace {

// A parameter code and the raw register value it starts with.
struct Seed {
    const char* code;
    quint16 value;
};

// Values this drive holds where it differs from the factory: a 2.2 kW motor entered from its
// nameplate and 10 s ramps.
constexpr Seed configured[] = {
    {"P017", 100}, {"P018", 100},  {"P101", 22},   {"P102", 380},
    {"P103", 500}, {"P104", 5000}, {"P105", 1430},
};

// Read-only registers: what the drive reports about itself and its last three faults.
constexpr Seed readings[] = {
    {"P000", 1},    {"P707", 352},   {"P708", 215},  {"P709", 1834},  {"P710", 3},
    {"P711", 104},  {"P713", 5210},  {"P714", 9120}, {"P914", 2},     {"P915", 7},
    {"P916", 10},   {"P917", 4870},  {"P918", 1190}, {"P919", 5610},  {"P920", 5},
    {"P921", 1},    {"P922", 3},     {"P923", 4980}, {"P924", 17550}, {"P927", 3200},
    {"P928", 640},  {"P929", 7850},  {"P930", 3},    {"P931", 0},     {"P932", 2},
    {"P933", 3120}, {"P934", 10890}, {"P937", 5000}, {"P938", 1580},  {"P939", 5430},
    {"P940", 9},    {"P941", 1},     {"P942", 1},    {"P943", 1205},  {"P944", 3310},
};

// Linear search by exact code. A null result makes the caller fall back to the row's factory
// value.
template <std::size_t N> const Seed* find(const Seed (&seeds)[N], const char* code) {
    for (const Seed& seed : seeds)
        if (std::strcmp(seed.code, code) == 0)
            return &seed;
    return nullptr;
}

} // namespace

std::vector<SimRegister> qmr_sim_registers() {
    return sim_registers(qmr_series());
}

std::vector<SimRegister> sim_registers(const DriveSeries& series) {
    std::vector<SimRegister> bank;
    for (const ParamDef& row : series.params) {
        if (!row.shares_register_with.isEmpty())
            continue; // the drive holds one register under both codes
        SimRegister reg;
        reg.address = row.address;
        if (row.kind == KindReadOnly) {
            const Seed* seed = find(readings, row.code.toLatin1().constData());
            reg.value = seed ? seed->value : row.factory_value;
            reg.writable = false;
        } else {
            const Seed* seed = find(configured, row.code.toLatin1().constData());
            reg.value = seed ? seed->value : row.factory_value;
            // Kept apart from value so that a factory reset restores the series default, not the
            // seed.
            reg.factory_value = row.factory_value;
            reg.is_signed = row.kind == KindSigned;
            reg.digitwise = row.kind == KindDigitwise;
            reg.min_value = row.min_value;
            reg.max_value = row.max_value;
        }
        bank.push_back(reg);
    }
    return bank;
}
