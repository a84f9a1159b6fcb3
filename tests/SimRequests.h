#pragma once

// What the simulated drives heard, as the tests look at it.
#include "sim/DriveSim.h"

#include <utility>
#include <vector>

// The registers written (function 6), in the order the drive heard them.
inline std::vector<int> written_registers(const DriveSim& sim) {
    std::vector<int> regs;
    for (const DriveSim::Request& r : sim.requests())
        if (r.function == 6)
            regs.push_back(r.address);
    return regs;
}

// The reads (function 3) as register and count, in the order the drive heard them.
inline std::vector<std::pair<int, int>> read_requests(const DriveSim& sim) {
    std::vector<std::pair<int, int>> reads;
    for (const DriveSim::Request& r : sim.requests())
        if (r.function == 3)
            reads.emplace_back(r.address, r.value);
    return reads;
}
