#pragma once

#include "modbus/ModbusClient.h"
#include "model/CancelFlag.h"
#include "model/OrderedMap.h"
#include "model/ParamExchange.h"
#include "tables/ParamRecord.h"

#include <QString>

#include <optional>
#include <stdexcept>

// A write that changes the communication parameters moves the drive on its line: to another
// speed or format (PD00, PD01) or another address (PD02). Moved onto an address where another
// device answers, two devices answer every request from then on; a move the drive did not
// make must not end in a read-back of whatever answers at the new settings. These checks run
// on the line's thread, in the write job, around the write itself.

// The line settings a write leaves the drive at: `current` with the speed, format and address
// that PD00..PD02's edited values select (a value that selects nothing keeps the setting).
LineSettings settings_after_write(const OrderedMap<ParamRecord>& records,
                                  const LineSettings& current);

// What answered a probe; empty for silence.
struct ProbeAnswer {
    QString what; // "ответ", "ответ-исключение 2", "повреждённый ответ", "ответ с другим адресом"
    bool answered() const { return !what.isEmpty(); }
};

// One read of `probe_register` (the series' SeriesRegisters::probe_register) at `at` with a
// time-out just long enough for a reply to begin at that speed; the client is then connected at
// `back`. A reply, an exception reply and a damaged reply all count as an answer. A port that
// fails throws.
ProbeAnswer probe_line(ModbusClient& client, const LineSettings& at, const LineSettings& back,
                       int probe_register);

// Thrown before a write sends anything: the address the write would give the drive answers
// already.
class AddressTaken : public std::runtime_error {
public:
    AddressTaken(int address, const QString& what);
    int address() const { return address_; }
    // "адрес 9 уже занят: там отвечает другое устройство (ответ). В ПЧ ничего не записано."
    QString message() const { return QString::fromUtf8(what()); }

private:
    int address_;
};

// The address guard: when the edited PD02 differs from the drive's value and from the address
// the client talks to, probes that address at the settings the write leaves the drive at and
// throws AddressTaken if anything answers. Sends nothing otherwise. The probe reads a register of
// the records' series.
void guard_new_address(const OrderedMap<ParamRecord>& records, ModbusClient& client);

// After a write that moved the drive from `before` to the client's current settings: the
// drive must be silent at `before` and answer at its new settings. Empty when it is so;
// otherwise what was found, for the engineer. The client stays at the new settings.
std::optional<QString> confirm_move(ModbusClient& client, const LineSettings& before,
                                    int probe_register);

// "9600 бит/с, 8N1, адрес 3"
QString settings_text(const LineSettings& settings);

// Thrown when a write moved the drive's line settings and confirm_move() found otherwise.
class MoveNotConfirmed : public std::runtime_error {
public:
    explicit MoveNotConfirmed(const QString& what);
    // "Смена настроек связи не подтвердилась: ПЧ по-прежнему отвечает …"
    QString message() const { return QString::fromUtf8(what()); }
};

// PD02's edited value put back to the drive's, so that a write leaves the address as it is.
void keep_address(OrderedMap<ParamRecord>& records);

// The write of the changed parameters with the checks a line of several drives needs: the
// address guard first (AddressTaken, nothing sent), then write_changed_params(), then, when
// the write moved the drive, confirm_move() (MoveNotConfirmed). The caller reads back.
void guarded_write(OrderedMap<ParamRecord>& records, ModbusClient& client, const Progress& progress,
                   const ErrorReport& report, const CancelFlag* cancel = nullptr,
                   WriteOutcome* outcome = nullptr);
