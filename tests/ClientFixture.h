#pragma once

// What the Modbus client tests share: catching the client's error, and the small register
// bank the client is tried on.
#include "modbus/ModbusClient.h"
#include "sim/DriveSim.h"

#include <optional>
#include <vector>

// The error `f` throws; none when it returns.
template <typename F> std::optional<ModbusError> error_of(F&& f) {
    try {
        f();
    } catch (const ModbusError& e) {
        return e;
    }
    return std::nullopt;
}

// P008, P010, the read-only P707 and the communication parameters PD00..PD02.
inline std::vector<SimRegister> client_bank() {
    return {
        {0xF008, 4500, true, false, 0, 32000, false, {}},
        {0xF00A, 5000, true, false, 0, 32000, false, {}},
        {0xF707, 352, false, false, 0, 0, false, {}},
        {0xFD00, 8, true, false, 0, 8, false, 5},
        {0xFD01, 3, true, false, 0, 3, false, 3},
        {0xFD02, 1, true, false, 0, 247, false, 1},
    };
}
