/*
 * Runs the whole-set read or write while a load_windows progress window is shown, forwarding
 * progress steps to change() and, for writes, restarts to reset_val().
 */
#include "ProgressExchange.h"

#include "dialogs/load_windows.h"

void read_under_progress_window(OrderedMap<ParamRecord>& records, ModbusClient& client) {
    load_windows progress;
    progress.show();
    read_all_params(records, client, {[&] { progress.change(); }, [] {}});
}

void write_under_progress_window(OrderedMap<ParamRecord>& records, ModbusClient& client,
                                 const ErrorReport& report) {
    load_windows progress(1);
    progress.show();
    write_changed_params(records, client,
                         {[&] { progress.change(); }, [&] { progress.reset_val(); }}, report);
}
