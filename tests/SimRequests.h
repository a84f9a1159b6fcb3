#pragma once

// What the simulated drives heard, as the tests look at it.
#include "sim/DriveSim.h"

#include <vector>

// The registers written (function 6), in the order the drive heard them.
inline std::vector<int> written_registers(const DriveSim& sim) {
    std::vector<int> regs;
    for (const DriveSim::Request& r : sim.requests())
        if (r.function == 6)
            regs.push_back(r.address);
    return regs;
}
