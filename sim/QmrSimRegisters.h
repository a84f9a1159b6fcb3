#pragma once

#include "SimDrive.h"
#include "model/series/DriveSeries.h"

#include <vector>

// Every parameter register of the QMR table as a drive in service would hold it: factory
// values except a configured motor and ramp times, and plausible readings in the read-only
// registers (temperature, versions, counters, fault history).
std::vector<SimRegister> qmr_sim_registers();

// The same for any series: its parameter registers (one per shared register) at their factory
// values, with the QMR drive's configured motor and readings where the series has those codes.
// Parameters whose limits the file does not know are served as read-only.
std::vector<SimRegister> sim_registers(const DriveSeries& series);
