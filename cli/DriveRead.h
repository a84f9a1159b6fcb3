#pragma once

#include "cli/LineOptions.h"
#include "model/DriveSession.h"

#include <optional>

// Connects to one drive of the line and reads its whole set as connecting from the window
// does, with a progress bar. On failure prints the cause and returns the exit code.
std::optional<int> read_drive(const LineOptions& line, int address, DriveSession& session,
                              ParamRecords& records);
