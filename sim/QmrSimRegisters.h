#pragma once

#include "SimDrive.h"

#include <vector>

// Every parameter register of the QMR table as a drive in service would hold it: factory
// values except a configured motor and ramp times, and plausible readings in the read-only
// registers (temperature, versions, counters, fault history).
std::vector<SimRegister> qmr_sim_registers();
