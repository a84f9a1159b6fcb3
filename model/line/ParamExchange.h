#pragma once

#include "modbus/ModbusClient.h"
#include "model/base/CancelFlag.h"
#include "model/series/DependentLimits.h"
#include "model/series/DriveSeries.h"
#include "model/base/OrderedMap.h"
#include "tables/ParamRecord.h"

#include <QStringList>

#include <array>
#include <functional>
#include <optional>

// The exchanges with a drive that both device families share. Each runs synchronously on the
// caller's thread.

using ErrorReport = std::function<void(const QString& text, const QString& detail)>;
// The report of a model that nobody listens to: a warning on stderr.
void log_error_report(const QString& text, const QString& detail);

// How a whole-set exchange moves its progress bar.
struct Progress {
    std::function<void()> step = [] {};
    std::function<void()> restart = [] {}; // back to empty, before a repeated pass
    // How many of the exchange's parameters are done: read, or written and read back.
    std::function<void(int done, int total)> count = [](int, int) {};
};

// The connection panel's texts: "Even"/"Odd" (anything else: none), "1 стоп бит" (anything
// else: two).
SerialParity parity_from_panel_text(const QString& parity);
SerialStopBits stop_bits_from_panel_text(const QString& stop_bits);
// The line as the connection panel selects it, with the 1.5 s a connect waits for replies. The
// address keeps its low 8 bits, as the panel's field may hold more.
LineSettings panel_line_settings(const QString& port, int unit_id, int baud, const QString& parity,
                                 const QString& stop_bits);

// The connection panel's texts for a parity ("Non", "Odd", "Even") and stop bits
// ("1 стоп бит", "2 стоп бита"): what panel_line_settings takes back.
QString parity_panel_text(SerialParity parity);
QString stop_bits_panel_text(SerialStopBits stop_bits);
// The line in use, for the engineer: "/dev/ttyUSB0 · 9600 бит/с · 8N1 · адрес 1".
QString line_in_use_text(const LineSettings& line);

struct ReadOptions {
    // One request per run of consecutive registers (at most 125) rather than per register.
    bool blocks = true;
    // Checked before every request; a cancelled read throws OperationCancelled.
    const CancelFlag* cancel = nullptr;
    // Kept by the caller for the whole connection: set once the drive refuses a block, after
    // which every register is read on its own.
    bool* blocks_refused = nullptr;
    // The line has just been opened to an address where a drive may not be at all: until a
    // reply comes back (a value, a refusal, even a damaged one), a request left unanswered
    // ends the read at once, neither asked again nor read register by register. Each request
    // still gets its whole time-out, so a slow drive is read as any other.
    bool first_contact = false;
};

// Reads every record's register and steps the progress after every third record. Single
// reads go in map order. Block reads take each run of consecutive registers in one request,
// the runs in the map order of their first records; a run the drive refuses (exception reply)
// or answers damaged or not at all is read again one register per request. A single read whose
// reply is lost or damaged is sent once more; the read stops at its second failure, or at an
// exception reply, and rethrows it; records read before it keep their new values. With
// `options.first_contact`, silence before the drive's first reply ends the read at once.
void read_all_params(OrderedMap<ParamRecord>& records, ModbusClient& client,
                     const Progress& progress, const ReadOptions& options = {});

// The whole set read again at the line in use (reopened at its settings), as after any change and
// as the device models' reads: read_all_params(), then the dependent limits derived from the
// edited values (`missing`: what a rule naming a code the map lacks does).
void read_whole_set(OrderedMap<ParamRecord>& records, ModbusClient& client,
                    const Progress& progress, const ReadOptions& options, MissingCode missing);

// What a write did with each parameter it set out to send, in record order: what the drive
// holds now, as far as anyone can know.
struct WriteOutcome {
    QStringList verified;   // written and read back with the value sent
    QStringList held_other; // written; read back, the drive keeps another value
    QStringList unverified; // sent, but its reply or its read-back was lost: not known
    QStringList refused;    // the drive refused the write
    QStringList not_sent;   // never sent: the write stopped before it
    bool line_lost = false; // stopped after `failed_requests_to_stop` lost requests in a row
    // The write moved the drive and whether the drive at its new settings is the same one
    // could not be told: why, for the engineer.
    QString identity_unchecked;
};

// Requests in a row without a usable reply (time-out, damaged reply, port failure) after which
// a write takes the line for lost and sends nothing more; a refusal is a reply and breaks the
// row. With the 1,5 s time-out the write then ends within 8 s of the drive's last answer.
inline constexpr int failed_requests_to_stop = 3;

// The lists of a write that did not get through, one line each, empty lists left out:
// "Записаны и прочитаны обратно (2): P010, P017".
QStringList write_outcome_lines(const WriteOutcome& outcome);

// Writes every record whose edited value differs from the drive's, read-back and up to three
// passes, then the communication parameters of the records' series (SeriesComm; QMR's for
// records built by hand) last, following the drive to the line settings its file says they
// select. Register failures are reported through `report`; a failure to reopen
// the line throws. After `failed_requests_to_stop` lost requests in a row the write stops at
// once (no further pass, no communication parameter) and reports the lists of `outcome`.
// A cancelled write throws OperationCancelled before its next request and leaves the
// communication parameters and the line as they are. `outcome`, when given, receives what
// became of each parameter.
void write_changed_params(OrderedMap<ParamRecord>& records, ModbusClient& client,
                          const Progress& progress, const ErrorReport& report,
                          const CancelFlag* cancel = nullptr, WriteOutcome* outcome = nullptr);

// Live values: the series' block of live-value registers, each divided by its divisor (for QMR
// 0x1002..0x1007, in volts, amperes, watts, percent and hertz); a slot the series has no register
// for is NaN. In one request, or one per register when `options` asks for no blocks or the drive
// has refused one; a refused block sets `options.blocks_refused` and is read again singly.
std::array<float, 6> read_live_values(ModbusClient& client, const SeriesRegisters& registers,
                                      const ReadOptions& options = {});
// The drive's status (read_drive_status) followed by the six live values (read_live_values): one
// poll. A series without a status register is not asked for one: the status is NaN, unknown.
std::array<float, 7> read_live_sample(ModbusClient& client, const SeriesRegisters& registers,
                                      const ReadOptions& options = {});
// The status register: 1 forward, 2 reverse, 3 stopped, anything else waiting. A series without
// one throws, nothing sent.
float read_drive_status(ModbusClient& client, const SeriesRegisters& registers);

// A run command (the series' own value for forward, reverse or stop) to its run register. A
// series that takes no run commands throws, nothing sent.
void send_run_command(ModbusClient& client, const SeriesRegisters& registers, quint16 command);

// Restores the drive's factory settings with the series' reset sequence and reopens the line at
// the factory settings (those `comm`'s factory values select). A cancelled reset sends no further write. When the reply to the reset
// command is lost or damaged, the drive may have reset all the same: it is probed (the series'
// probe_register) at the old settings, then at the factory ones. A drive still at the old
// settings did not reset (a ModbusError says so, the line back at them). The reset counts as
// done (`reply_lost` set, the line at the factory settings) only when a drive answers at the
// factory settings and `same_drive`, when given, takes it for the one reset; otherwise a
// ModbusError says what was found and what to check. `same_drive` looks at the drive the client
// talks to and returns nothing when it is the one reset, or why it cannot be said (starting with
// other_drive_prefix() when it is plainly another).
struct ResetOutcome {
    bool reply_lost = false;
};
using SameDrive = std::function<std::optional<QString>(ModbusClient&)>;
ResetOutcome reset_to_factory(ModbusClient& client, const SeriesRegisters& registers,
                              const SeriesComm& comm, const CancelFlag* cancel = nullptr,
                              const SameDrive& same_drive = {});
// "это другой ПЧ"
QString other_drive_prefix();

// "ПЧ сброшен: теперь 9600 бит/с, адрес 1"
QString reset_done_text(const SeriesComm& comm);
