#pragma once

#include "modbus/ModbusClient.h"
#include "model/base/CancelFlag.h"
#include "model/line/DriveFingerprint.h"
#include "model/base/OrderedMap.h"
#include "model/line/ParamExchange.h"
#include "model/series/SeriesCatalog.h"
#include "tables/ParamRecord.h"

#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

// A write that changes the communication parameters (the series file's `communication` block
// names them) moves the drive on its line: to another speed or format or another address.
// Moved onto an address where another device answers, two devices answer every request from
// then on; a move the drive did not make must not end in a read-back of whatever answers at
// the new settings. These checks run on the line's thread, in the write job, around the write
// itself.

// The line settings a write leaves the drive at: `current` with the speed, format and address
// that the edited values of the series' communication parameters select, as its file says (a
// value that selects nothing keeps the setting).
LineSettings settings_after_write(const OrderedMap<ParamRecord>& records,
                                  const LineSettings& current);

// What answered a probe; empty for silence.
struct ProbeAnswer {
    QString what; // "ответ", "ответ-исключение 2", "повреждённый ответ", "ответ с другим адресом"
    bool answered() const { return !what.isEmpty(); }
};

// One read of `probe_register` (the series' SeriesRegisters::probe_register) at `at`, waiting
// as long as a request at `back` (the line in use) would; the client is then connected at
// `back`. A reply, an exception reply and a damaged reply all count as an answer. A port that
// fails throws; a cancelled probe sends nothing.
ProbeAnswer probe_line(ModbusClient& client, const LineSettings& at, const LineSettings& back,
                       int probe_register, const CancelFlag* cancel = nullptr);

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

// The address guard: when the edited address parameter differs from the drive's value and from the address
// the client talks to, probes that address at the settings the write leaves the drive at and
// throws AddressTaken if anything answers. Sends nothing otherwise. The probe reads a register of
// the records' series.
void guard_new_address(const OrderedMap<ParamRecord>& records, ModbusClient& client,
                       const CancelFlag* cancel = nullptr);

// After a write that moved the drive from `before` to the client's current settings: the
// drive must be silent at `before` and answer at its new settings. Empty when it is so;
// otherwise what was found, for the engineer. The client stays at the new settings.
std::optional<QString> confirm_move(ModbusClient& client, const LineSettings& before,
                                    int probe_register, const CancelFlag* cancel = nullptr);

// "9600 бит/с, 8N1, адрес 3"
QString settings_text(const LineSettings& settings);

// Thrown when a write moved the drive's line settings and confirm_move() found otherwise.
class MoveNotConfirmed : public std::runtime_error {
public:
    explicit MoveNotConfirmed(const QString& what);
    // "Смена настроек связи не подтвердилась: ПЧ по-прежнему отвечает …"
    QString message() const { return QString::fromUtf8(what()); }
};

// The address parameter's edited value put back to the drive's, so that a write leaves the
// address as it is.
void keep_address(OrderedMap<ParamRecord>& records);

// The write of the changed parameters with the checks a line of several drives needs: the
// address guard first (AddressTaken, nothing sent), then write_changed_params(), then, when
// the write moved the drive, confirm_move() and the drive's fingerprint, read before the write,
// compared with that of the drive found at the new settings (MoveNotConfirmed for another
// drive; `outcome->identity_unchecked` when it cannot be told). The caller reads back.
void guarded_write(OrderedMap<ParamRecord>& records, ModbusClient& client, const Progress& progress,
                   const ErrorReport& report, const CancelFlag* cancel = nullptr,
                   WriteOutcome* outcome = nullptr);

// "на новых настройках отвечает другой ПЧ (9600 бит/с, 8N1, адрес 1): P713 было 5210, стало
// 6219. Больше ничего не отправлено."
QString other_drive_text(const LineSettings& at, const QString& difference);

// What answers at the address a factory reset leaves the drive at.
struct FactoryAddressProbe {
    ProbeAnswer answer;           // empty: silence, or the drive is there already
    DriveFingerprint fingerprint; // of what answered, as far as it gave it
};
// Before a factory reset: whether anything answers at the address the reset leaves the drive
// at (the series' factory line, for QMR 9600 bit/s, 8N1, address 1; through a gateway that
// address behind it), asked as long as any
// request on the line (a read of `probe_register`), and the fingerprint (`registers`) of what
// answered. Nothing is asked when the drive is there already. The client stays at the line in
// use.
FactoryAddressProbe probe_factory_address(ModbusClient& client,
                                          const std::vector<DriveFingerprint::Register>& registers,
                                          int probe_register, const CancelFlag* cancel = nullptr,
                                          const SeriesComm& comm = qmr_series().comm);

// Who the drive to be reset is, and who else was heard on the line.
struct ResetIdentity {
    std::vector<DriveFingerprint::Register> registers; // the series' fingerprint
    std::vector<DriveFingerprint> others; // the one that answered at the factory address
};
// What a checked reset found.
struct ResetCheck {
    bool reply_lost = false;
    QString identity_unchecked; // why the drive found could not be told from another
};

// Thrown when the drive found after a reset is another one, or cannot be told from another
// heard on the line: nothing more is sent.
class OtherDrive : public std::runtime_error {
public:
    explicit OtherDrive(const QString& what);
};

// The factory reset of the drive the client talks to, checked: its fingerprint read first,
// then reset_to_factory() (a lost reply asks the old settings, then the factory ones, and takes
// only the same drive for done), then the fingerprint of the drive that answers at the factory
// settings compared with it (OtherDrive). The reset sequence and the probes are those of the
// series' `fixed` registers, the factory settings those its `comm` block's factory values
// select. Leaves the client at the factory settings.
ResetCheck checked_reset(ModbusClient& client, const SeriesRegisters& fixed,
                         const SeriesComm& comm, const ResetIdentity& identity,
                         const CancelFlag* cancel = nullptr);

// The question before a change that moves a drive behind a gateway to another speed or format:
// "Запись PD00, PD01 переведёт ПЧ на 19200 бит/с, 8E1. Через шлюз ПЧ будет отвечать, только
// если …". `change` names what moves it.
QString gateway_line_change_text(const QString& change, const LineSettings& after);
