#pragma once

#include "modbus/ModbusClient.h"
#include "model/series/DriveSeries.h"
#include "model/base/OrderedMap.h"
#include "model/line/ParamExchange.h"
#include "tables/ParamRecord.h"

#include <array>
#include <memory>
#include <vector>

// The model of one drive: its parameter table, descriptions, display order and the Modbus
// client through which its own exchanges pass. The table comes from a series file (QMR unless
// another series is given). Each exchange method runs, on the caller's thread, the very
// exchange a DriveSession job runs (the whole-set read, the guarded write, the poll, the
// reset); the window itself goes through its session.
class QMR_data {
public:
    std::shared_ptr<const DriveSeries> series; // the definitions the records point into
    OrderedMap<ParamRecord> param_QMR; // in insertion order: P010 comes before P008
    ModbusClient modbusCluent_QMR;
    // Every request of the client above, for the exchange log window.
    std::shared_ptr<ExchangeLog> exchange_log = std::make_shared<ExchangeLog>();
    std::vector<quint16> arr_data{0, 0, 0}; // slots of the record last looked up
    CodeList arr_name_param;                // display order, empty after the last code
    OrderedMap<QString> param_dis;

    // Where "Ошибка записи" goes and how the whole-set exchanges move a progress bar; called on
    // the thread the exchange runs on. The window passes them on to its own thread.
    ErrorReport show_message;
    Progress progress;
    // Checked before every request of a whole-set exchange and of the factory reset.
    const CancelFlag* cancel = nullptr;
    // The engineer's choice of one register per request, and the drive's refusal of blocks,
    // which lasts until the line is set up again from the connection panel.
    bool single_reads = false;
    bool blocks_refused = false;

    QMR_data();
    explicit QMR_data(std::shared_ptr<const DriveSeries> drive_series);
    // Another series' table in place of this one: every value 0, the line left as it is.
    void use_series(std::shared_ptr<const DriveSeries> drive_series);

    // Lookups throw std::out_of_range for a code that is not in the table.
    quint32 read_address(const QString& param);
    CodeList& return_name_param() { return arr_name_param; }
    ParamRecord& return_dict_array(const QString& param) { return param_QMR.at(param); }
    const QString& return_dict_dis(const QString& param) const { return param_dis.at(param); }
    void write_param_file(const QString& param, quint16 num);
    void first_conncetion();

    void QMR_read_from_modbus(const QString& comPort, int num_id, int rate, const QString& Parity,
                              const QString& stop_bit);
    void QMR_read_from_modbus_not_param();
    void write_dif_param();

    void change_anothe_param();
    void cgange_max_min(int min, int max, const QString& param);
    void read_new_file();

    // Status, then the six live values (see read_live_values).
    std::array<float, 7> return_array_onlin();
    void cmd_inv(quint16 cmd);
    void reset_toZavod();
    // Closes the serial port, so that another program, or a later connect, can open it.
    void close_line();
};
