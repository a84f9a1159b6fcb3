/*
 * Holds one drive's parameter table and Modbus client, and passes each table edit or line exchange
 * to the shared helpers along with this object's own fields. The constructors attach the client's
 * exchange log and then load a series through use_series. use_series replaces the records, the
 * display order and the descriptions together from one DriveSeries, so the three always belong to
 * one series. The lookups read_address and write_param_file also refresh arr_data with the slots
 * of the record they touched. Only QMR_read_from_modbus configures the line; every other exchange
 * uses whatever configuration the client last received.
 */
#include "QMR_data.h"

#include "model/series/DependentLimits.h"
#include "model/line/LineMove.h"
#include "model/series/SeriesCatalog.h"

// The default drive is the shipped series named "qmr".
QMR_data::QMR_data() : QMR_data(SeriesCatalog::shipped(QStringLiteral("qmr"))) {}

QMR_data::QMR_data(std::shared_ptr<const DriveSeries> drive_series)
    : show_message(log_error_report) {
    // The log is attached once here; use_series never touches the client, so a change of series
    // keeps the same log and the same line.
    modbusCluent_QMR.set_exchange_log(exchange_log);
    use_series(std::move(drive_series));
}

void QMR_data::use_series(std::shared_ptr<const DriveSeries> drive_series) {
    series = std::move(drive_series);
    param_QMR = series->records();
    arr_name_param = series->code_list();
    param_dis = series->descriptions();
}

quint32 QMR_data::read_address(const QString& param) {
    const ParamRecord& rec = param_QMR.at(param);
    // at() throws for an unknown code before arr_data is touched, so a failed lookup leaves the
    // last slots in place.
    arr_data = record_slots(rec);
    return rec.address;
}

void QMR_data::write_param_file(const QString& param, quint16 num) {
    ParamRecord& rec = param_QMR.at(param);
    // Only the edit column changes; the value read from the drive stays, so the pair shows a
    // pending change.
    rec.edited_value = num;
    arr_data = record_slots(rec);
}

void QMR_data::first_conncetion() {
    // After this no record's edited value differs from its read value.
    for (auto& [code, rec] : param_QMR)
        rec.edited_value = rec.device_value;
}

void QMR_data::QMR_read_from_modbus(const QString& comPort, int num_id, int rate,
                                    const QString& Parity, const QString& stop_bit) {
    modbusCluent_QMR.Configure(panel_line_settings(comPort, num_id, rate, Parity, stop_bit));
    blocks_refused = false; // a new line: the drive may be another one
    QMR_read_from_modbus_not_param();
}

void QMR_data::QMR_read_from_modbus_not_param() {
    // blocks_refused goes by pointer, so whatever the exchange stores there outlives this call
    // until QMR_read_from_modbus clears it for a new line.
    read_whole_set(param_QMR, modbusCluent_QMR, progress, {!single_reads, cancel, &blocks_refused},
                   MissingCode::Fail);
}

void QMR_data::write_dif_param() {
    guarded_write(param_QMR, modbusCluent_QMR, progress, show_message, cancel);
}

void QMR_data::change_anothe_param() {
    apply_dependent_limits(param_QMR, MissingCode::Fail);
}

void QMR_data::cgange_max_min(int min, int max, const QString& param) {
    set_limits(param_QMR, min, max, param);
}

void QMR_data::read_new_file() {
    restore_table_limits(param_QMR, MissingCode::Fail);
}

std::array<float, 7> QMR_data::return_array_onlin() {
    return read_live_sample(modbusCluent_QMR, series->registers);
}

void QMR_data::cmd_inv(quint16 cmd) {
    send_run_command(modbusCluent_QMR, series->registers, cmd);
}

void QMR_data::reset_toZavod() {
    reset_to_factory(modbusCluent_QMR, series->registers, series->comm, cancel);
}

void QMR_data::close_line() {
    modbusCluent_QMR.Disconnect();
}
