#pragma once

#include "model/ParamExchange.h"

// The whole-set exchanges under the progress window, as both device families run them. The
// window is closed and destroyed before a failure travels on to the caller.
void read_under_progress_window(OrderedMap<ParamRecord>& records, ModbusClient& client);
void write_under_progress_window(OrderedMap<ParamRecord>& records, ModbusClient& client,
                                 const ErrorReport& report);
