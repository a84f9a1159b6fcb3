/*
 * Presents an HTW series drive through member names of its own. The constructor loads the shipped
 * htw series into records, display codes and descriptions. Each method forwards to shared helpers
 * for reading, writing, limits, live values and reset over one ModbusClient.
 */
#include "HTW_data.h"

#include "model/series/DependentLimits.h"
#include "model/line/LineMove.h"
#include "model/series/SeriesCatalog.h"

HTW_data::HTW_data()
    : series(SeriesCatalog::shipped(QStringLiteral("htw"))), param(series->records()),
      arr_name_param(series->code_list()), param_dis(series->descriptions()),
      show_message(log_error_report) {}

quint32 HTW_data::read_address(const QString& par) {
    const ParamRecord& rec = param.at(par);
    // As a side effect arr_data is refreshed from the record's slots, so callers read its values
    // there after asking for the address.
    arr_data = record_slots(rec);
    return rec.address;
}

void HTW_data::write_param_file(const QString& par, quint16 num) {
    ParamRecord& rec = param.at(par);
    // Only the edit column changes; nothing reaches the drive until write_dif_param.
    rec.edited_value = num;
    arr_data = record_slots(rec);
}

void HTW_data::first_conncetion() {
    // Copying the drive value into the edit column leaves no edits pending after a first read.
    for (auto& [code, rec] : param)
        rec.edited_value = rec.device_value;
}

void HTW_data::read_from_modbus(const QString& comPort, int num_id, int rate, const QString& Parity,
                                const QString& stop_bit) {
    // The line is configured from the panel's port, address, rate, parity and stop bits before the
    // read.
    modbusCluent_HTW.Configure(panel_line_settings(comPort, num_id, rate, Parity, stop_bit));
    read_from_modbus_not_param();
}

void HTW_data::read_from_modbus_not_param() {
    // Passes MissingCode::Skip, where the limit methods below pass Fail.
    read_whole_set(param, modbusCluent_HTW, progress, {}, MissingCode::Skip);
}

void HTW_data::write_dif_param() {
    guarded_write(param, modbusCluent_HTW, progress, show_message);
}

void HTW_data::change_anothe_param() {
    apply_dependent_limits(param, MissingCode::Fail);
}

void HTW_data::cgange_max_min(int min, int max, const QString& par) {
    set_limits(param, min, max, par);
}

void HTW_data::read_new_file() {
    restore_table_limits(param, MissingCode::Fail);
}

std::array<float, 6> HTW_data::return_array_onlin() {
    return read_live_values(modbusCluent_HTW, series->registers);
}

void HTW_data::reset_toZavod() {
    reset_to_factory(modbusCluent_HTW, series->registers, series->comm);
}

void HTW_data::close_line() {
    modbusCluent_HTW.Disconnect();
}
