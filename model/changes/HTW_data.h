#pragma once

#include "modbus/ModbusClient.h"
#include "model/series/DriveSeries.h"
#include "model/base/OrderedMap.h"
#include "model/line/ParamExchange.h"
#include "tables/ParamRecord.h"

#include <array>
#include <memory>
#include <vector>

// The model of a drive of the HTW series, from its series file: the HTW register map under
// F-codes followed by P902 to PD06 as QMR has them, its own display order and descriptions.
// The window and qmr-cli work with an HTW drive through QMR_data made from the same file; this
// class keeps the family's own names.
class HTW_data {
public:
    std::shared_ptr<const DriveSeries> series;
    OrderedMap<ParamRecord> param;
    ModbusClient modbusCluent_HTW;
    std::vector<quint16> arr_data{0, 0, 0};
    CodeList arr_name_param;
    OrderedMap<QString> param_dis;

    ErrorReport show_message;
    Progress progress;

    HTW_data();

    quint32 read_address(const QString& par);
    CodeList& return_name_param() { return arr_name_param; }
    ParamRecord& return_dict_array(const QString& par) { return param.at(par); }
    const QString& return_dict_dis(const QString& par) const { return param_dis.at(par); }
    void write_param_file(const QString& par, quint16 num);
    void first_conncetion();

    void read_from_modbus(const QString& comPort, int num_id, int rate, const QString& Parity,
                          const QString& stop_bit);
    void read_from_modbus_not_param();
    void write_dif_param();

    void change_anothe_param();
    void cgange_max_min(int min, int max, const QString& par);
    void read_new_file();

    // The six live values from 0x1002; the family has no status register read and no run
    // command.
    std::array<float, 6> return_array_onlin();
    void reset_toZavod();
    void close_line();
};
