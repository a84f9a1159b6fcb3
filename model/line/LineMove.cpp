/*
 * Guards writes and factory resets that can move a drive on a shared line to another speed, format
 * or address. Each probe reads one register at other settings with the line's own time-outs, then
 * reconnects at the line in use. guarded_write checks the new address first and sends nothing if
 * another device answers there. It then reads the drive's fingerprint, writes, confirms the drive
 * left its old settings and answers at the new ones, and compares the fingerprints. checked_reset
 * does the same around a factory reset. probe_factory_address looks for a device already at the
 * factory address.
 */
#include "LineMove.h"

#include "modbus/PortAddress.h"
#include "model/line/DriveSearch.h"
#include "model/series/DriveSeries.h"
#include "model/line/ParamExchange.h"
#include "model/series/SeriesCatalog.h"
#include "model/line/SeriesLine.h"

namespace {

// Whether the client's settings differ from `before` in anything that moves the drive.
bool moved_from(const LineSettings& before, const LineSettings& after) {
    // Time-outs and frame gap are left out of the comparison because they change only how this
    // side waits, not where the drive answers.
    return after.baud != before.baud || after.parity != before.parity ||
           after.stop_bits != before.stop_bits || after.unit != before.unit;
}

// One probe read at the client's settings: any reply, a refusal too, is a drive there.
bool answers_probe(ModbusClient& client, int probe_register) {
    try {
        client.ReadHoldingRegisters(probe_register, 1);
        return true;
    } catch (const ModbusError& e) {
        // An error with a cause, such as an exception reply or a damaged frame, means a device is
        // there. An error without one is silence.
        return answer_cause(e).has_value();
    }
}

} // namespace

LineSettings settings_after_write(const OrderedMap<ParamRecord>& records,
                                  const LineSettings& current) {
    // Starts from `current`, so the port, time-outs and any setting no communication code selects
    // stay as they are.
    LineSettings after = current;
    const SeriesComm& comm = series_or_qmr(records).comm;
    // Records without one of the codes (built by hand) leave that setting as it is.
    for (const QString& code : comm.codes())
        if (records.contains(code))
            apply_comm_value(after, comm, code, records.at(code).edited_value);
    return after;
}

ProbeAnswer probe_line(ModbusClient& client, const LineSettings& at, const LineSettings& back,
                       int probe_register, const CancelFlag* cancel) {
    stop_if_cancelled(cancel);
    // A drive missed here is a drive collided with: the probe waits as long as any request on
    // this line (through a gateway, its longer wait), so that a slow drive is never silence.
    LineSettings probe = at;
    // Only the waits come from `back`; speed, format and address stay those of `at`.
    probe.response_timeout_ms = back.response_timeout_ms;
    probe.byte_timeout_ms = back.byte_timeout_ms;
    ProbeAnswer answer;
    client.Connect(probe);
    try {
        client.ReadHoldingRegisters(probe_register, 1);
        answer.what = QStringLiteral("ответ");
    } catch (const ModbusError& e) {
        // Silence, or a gateway saying nobody is there, leaves the address free.
        answer.what = answer_cause(e).value_or(QString());
    }
    // The client goes back to the line in use whether or not anything answered.
    client.Connect(back);
    return answer;
}

AddressTaken::AddressTaken(int address, const QString& what)
    : std::runtime_error(QStringLiteral("адрес %1 уже занят: там отвечает другое устройство "
                                        "(%2). В ПЧ ничего не записано.")
                             .arg(address)
                             .arg(what)
                             .toStdString()),
      address_(address) {}

void guard_new_address(const OrderedMap<ParamRecord>& records, ModbusClient& client,
                       const CancelFlag* cancel) {
    const QString& address_code = series_or_qmr(records).comm.address_code;
    if (!records.contains(address_code))
        return;
    const ParamRecord& address = records.at(address_code);
    const LineSettings current = client.settings();
    const LineSettings after = settings_after_write(records, current);
    // Nothing is probed when the address is not edited, or when the edited value selects the unit
    // the client already talks to. keep_address() produces the first case.
    if (address.edited_value == address.device_value || after.unit == current.unit)
        return;
    // The probe goes to `after`, which carries the new unit and any new speed or format from the
    // same write, and returns to `current`.
    if (const ProbeAnswer answer = probe_line(client, after, current,
                                              registers_of(records).probe_register(), cancel);
        answer.answered())
        throw AddressTaken(after.unit, answer.what);
}

std::optional<QString> confirm_move(ModbusClient& client, const LineSettings& before,
                                    int probe_register, const CancelFlag* cancel) {
    const LineSettings after = client.settings();
    // The old settings are asked first: a drive still answering there did not move, whatever
    // answers at the new ones.
    if (const ProbeAnswer old = probe_line(client, before, after, probe_register, cancel);
        old.answered())
        return QStringLiteral("ПЧ по-прежнему отвечает на прежних настройках (%1): %2.")
            .arg(settings_text(before), old.what);
    QString last;
    // Two reads at the new settings. The first success counts as confirmed; otherwise the last
    // error's message is kept for the text.
    for (int attempt = 0; attempt < 2; ++attempt) {
        stop_if_cancelled(cancel);
        try {
            client.ReadHoldingRegisters(probe_register, 1);
            return std::nullopt;
        } catch (const ModbusError& e) {
            // Port and connection failures propagate to the caller instead of being reported as
            // silence at the new settings.
            if (e.kind() == ModbusError::Kind::PortOpen ||
                e.kind() == ModbusError::Kind::NotConnected ||
                e.kind() == ModbusError::Kind::LineError)
                throw;
            last = e.message();
        }
    }
    return QStringLiteral("ПЧ не отвечает на новых настройках (%1): %2")
        .arg(settings_text(after), last);
}

QString settings_text(const LineSettings& settings) {
    // At 19200, even parity, two stop bits and unit 5 this gives "19200 бит/с, 8E2, адрес 5".
    return QStringLiteral("%1 бит/с, 8%2%3, адрес %4")
        .arg(settings.baud)
        .arg(QChar::fromLatin1(parity_letter(settings.parity)))
        .arg(settings.stop_bits == SerialStopBits::Two ? 2 : 1)
        .arg(settings.unit);
}

MoveNotConfirmed::MoveNotConfirmed(const QString& what)
    : std::runtime_error(
          (QStringLiteral("Смена настроек связи не подтвердилась: ") + what).toStdString()) {}

void keep_address(OrderedMap<ParamRecord>& records) {
    const QString& address_code = series_or_qmr(records).comm.address_code;
    if (!records.contains(address_code))
        return;
    ParamRecord& address = records.at(address_code);
    // With the edited value equal to the device's, settings_after_write() keeps the unit and
    // guard_new_address() sends nothing.
    address.edited_value = address.device_value;
}

void guarded_write(OrderedMap<ParamRecord>& records, ModbusClient& client, const Progress& progress,
                   const ErrorReport& report, const CancelFlag* cancel, WriteOutcome* outcome) {
    stop_if_cancelled(cancel);
    // The address guard runs before anything is written, so AddressTaken leaves the drive
    // untouched.
    guard_new_address(records, client, cancel);
    const LineSettings before = client.settings();
    // Who the drive is, before a write that moves it: found at its new settings, it must be
    // the same one before anything is read back there.
    DriveFingerprint fingerprint;
    // The fingerprint is read only when the planned settings move the drive; otherwise it stays
    // default and is never used.
    const bool moves = moved_from(before, settings_after_write(records, before));
    if (moves)
        fingerprint = DriveFingerprint::read(
            client, DriveFingerprint::registers_of(series_of(records)), cancel);
    write_changed_params(records, client, progress, report, cancel, outcome);
    // A write that lost the line says what it knows; probing the settings would only wait longer.
    if (outcome && outcome->line_lost)
        return;
    // The decision uses the client's settings after the write, not the planned ones. When the
    // client still holds `before`, there is nothing to confirm.
    if (!moved_from(before, client.settings()))
        return;
    if (const auto problem =
            confirm_move(client, before, registers_of(records).probe_register(), cancel))
        throw MoveNotConfirmed(*problem);
    // The fingerprint is read at the new settings, where confirm_move() left the client, and
    // compared with the one read before the write.
    const DriveFingerprint::Match found = fingerprint.match(
        DriveFingerprint::read(client, fingerprint.registers(), cancel));
    switch (found.verdict) {
    case DriveFingerprint::Verdict::Same:
        return;
    case DriveFingerprint::Verdict::Other:
        throw MoveNotConfirmed(other_drive_text(client.settings(), found.why));
    case DriveFingerprint::Verdict::Unchecked:
    // A drive that gave no fingerprint, or cannot be told from a twin, is not refused here. The
    // reason goes to the caller through `outcome`, and is dropped when there is none.
    case DriveFingerprint::Verdict::Twins:
        if (outcome)
            outcome->identity_unchecked = identity_unchecked_text(found.why);
        return;
    }
}

QString other_drive_text(const LineSettings& at, const QString& difference) {
    return QStringLiteral("на новых настройках отвечает другой ПЧ (%1): %2. Больше ничего не "
                          "отправлено.")
        .arg(settings_text(at), difference);
}

FactoryAddressProbe probe_factory_address(ModbusClient& client,
                                          const std::vector<DriveFingerprint::Register>& registers,
                                          int probe_register, const CancelFlag* cancel,
                                          const SeriesComm& comm) {
    const LineSettings line = client.settings();
    // The factory settings come from the series' comm block with the current line as the base.
    const LineSettings factory = factory_line_settings(comm, line);
    // Through a gateway only the address counts: the serial side's settings are the gateway's.
    const bool there = is_network_port(line.port) ? line.unit == factory.unit : line == factory;
    FactoryAddressProbe found;
    // Already at the factory settings: the answer stays empty and nothing is sent.
    if (there)
        return found;
    found.answer = probe_line(client, factory, line, probe_register, cancel);
    if (found.answer.answered() && !registers.empty()) {
        // The fingerprint is read only after an answer and when registers are given. The client is
        // returned to `line` on success and on any exception.
        client.Connect(factory);
        try {
            found.fingerprint = DriveFingerprint::read(client, registers, cancel);
        } catch (...) {
            client.Connect(line);
            throw;
        }
        client.Connect(line);
    }
    return found;
}

ResetCheck checked_reset(ModbusClient& client, const SeriesRegisters& fixed,
                         const SeriesComm& comm, const ResetIdentity& identity,
                         const CancelFlag* cancel) {
    // The drive's own fingerprint, read at the current settings before the reset is sent.
    const DriveFingerprint before = DriveFingerprint::read(client, identity.registers, cancel);
    // Passed to reset_to_factory() to judge a drive found after a lost reply. Empty means the same
    // drive; a message means another drive or one that cannot be told apart.
    const auto same_drive = [&](ModbusClient& c) -> std::optional<QString> {
        const DriveFingerprint::Match found =
            before.match(DriveFingerprint::read(c, before.registers()), identity.others);
        switch (found.verdict) {
        case DriveFingerprint::Verdict::Same:
            return std::nullopt;
        case DriveFingerprint::Verdict::Other:
            return other_drive_prefix() + QStringLiteral(" (%1)").arg(found.why);
        case DriveFingerprint::Verdict::Unchecked:
        case DriveFingerprint::Verdict::Twins:
            break;
        }
        return identity_unchecked_text(found.why);
    };
    const ResetOutcome sent = reset_to_factory(client, fixed, comm, cancel, same_drive);
    ResetCheck check;
    check.reply_lost = sent.reply_lost;
    // With the reply lost, reset_to_factory() has already matched the drive, so no further check
    // is made.
    if (sent.reply_lost)
        return check; // the drive found at the factory settings is the one reset
    // The drive may take a moment to come back after its reset: asked as often as the read
    // after it would be.
    DriveFingerprint later;
    // Up to three reads, only when there is a fingerprint to compare and until one comes back.
    for (int attempt = 0; attempt < 3 && before.given() && !later.given(); ++attempt) {
        later = DriveFingerprint::read(client, before.registers(), cancel);
        // An empty read with a silent probe returns the check unchanged, and the caller's read
        // reports the silence.
        if (!later.given() && !answers_probe(client, fixed.probe_register()))
            return check; // silent: the read after the reset says so
    }
    const DriveFingerprint::Match found = before.match(later, identity.others);
    switch (found.verdict) {
    case DriveFingerprint::Verdict::Same:
        break;
    case DriveFingerprint::Verdict::Other:
        throw OtherDrive(QStringLiteral("Сброс не подтверждён: ") +
                         other_drive_text(client.settings(), found.why));
    // Unlike guarded_write(), a twin stops the work here with OtherDrive instead of only leaving a
    // note.
    case DriveFingerprint::Verdict::Twins:
        throw OtherDrive(QStringLiteral("Сброс не подтверждён: на новых настройках (%1) %2. "
                                        "Больше ничего не отправлено.")
                             .arg(settings_text(client.settings()),
                                  identity_unchecked_text(found.why)));
    case DriveFingerprint::Verdict::Unchecked:
        // A drive that gave no fingerprint is accepted, with the reason kept in the check.
        check.identity_unchecked = identity_unchecked_text(found.why);
        break;
    }
    return check;
}

OtherDrive::OtherDrive(const QString& what) : std::runtime_error(what.toStdString()) {}

QString gateway_line_change_text(const QString& change, const LineSettings& after) {
    return QStringLiteral("%1 переведёт ПЧ на %2 бит/с, 8%3%4. Через шлюз ПЧ будет отвечать, "
                          "только если последовательная сторона шлюза настроена так же; иначе "
                          "связь с ним пропадёт, и вернуть её можно будет только на месте.")
        .arg(change)
        .arg(after.baud)
        .arg(QChar::fromLatin1(parity_letter(after.parity)))
        .arg(after.stop_bit_count());
}
