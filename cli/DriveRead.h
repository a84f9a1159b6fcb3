#pragma once

#include "cli/LineOptions.h"
#include "model/line/DriveSession.h"

#include <functional>
#include <optional>

// Connects to one drive of the line and reads its whole set as connecting from the window
// does, with a progress bar. On failure prints the cause and returns the exit code.
std::optional<int> read_drive(const LineOptions& line, int address, DriveSession& session,
                              ParamRecords& records);

// The drive refused a register as one it does not have (Modbus exception 2).
bool refused_register(const JobResult& result);

// A drive that refuses the registers of the series chosen may be of another: each other series'
// first register is asked once, and an answer is said with the --series that reads it.
void suggest_series(const LineOptions& line, int address, DriveSession& session);

// What a job of a synchronous session hands to its done callback.
using JobDone = std::function<void(JobResult)>;

// Runs one job of a synchronous session: `start` posts it with the callback it is given.
// What went wrong, when the job did not get done.
std::optional<JobResult> failure_of(const std::function<void(const JobDone&)>& start);

// Opens the line to the drive at `address` and nothing more; what went wrong, if it did not.
std::optional<JobResult> open_drive(DriveSession& session, const LineOptions& line, int address);

// Prints "адрес N: <what>: <cause>" and returns the exit code for the failure.
int report_failure(int address, const QString& what, const JobResult& failed);
