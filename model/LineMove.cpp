/*
 * Checks placed around a parameter write that may move the drive to other line settings.
 * settings_after_write() works out where PD00..PD02's edited values will leave the drive.
 * guard_new_address() probes that address before anything is sent. confirm_move() then checks that
 * the drive is silent at the old settings and answers at the new ones. probe_line() carries out
 * each probe: it reconnects the client at the settings being tested, sends one read, and
 * reconnects at the settings given as `back`. guarded_write() sets the order: cancel check, guard,
 * write, and confirmation only if a setting changed.
 */
#include "LineMove.h"

#include "model/DriveSearch.h"
#include "model/ParamExchange.h"
#include "model/SeriesCatalog.h"

namespace {

// A probe waits for the start of a reply as long as the line needs plus this much: more than a
// search allows, since a drive missed here is a drive collided with.
constexpr int probe_margin_ms = 200;

} // namespace

LineSettings settings_after_write(const OrderedMap<ParamRecord>& records,
                                  const LineSettings& current) {
    LineSettings after = current;
    // A PD00 value outside the speed table keeps the current speed: 5 selects 9600, while 12
    // selects nothing and the speed stays as it is.
    if (const auto baud = baud_for_pd00(records.at(QStringLiteral("PD00")).edited_value))
        after.baud = *baud;
    if (const auto format = format_for_pd01(records.at(QStringLiteral("PD01")).edited_value)) {
        after.parity = format->parity;
        after.stop_bits = format->stop_bits;
    }
    // Only the low byte becomes the address, as it does when the client is set after the write: an
    // edited 0x0103 gives address 3.
    after.unit = records.at(QStringLiteral("PD02")).edited_value & 0xFF;
    return after;
}

ProbeAnswer probe_line(ModbusClient& client, const LineSettings& at, const LineSettings& back,
                       int probe_register) {
    LineSettings probe = at;
    // The reply and byte time-outs depend on the probed speed and format, with probe_margin_ms
    // passed as extra slack, so a slow line is not mistaken for silence.
    const TryTimeouts timeouts =
        try_timeouts(SearchSetting{at.baud, at.parity, at.stop_bits}, probe_margin_ms);
    probe.response_timeout_ms = timeouts.reply_ms;
    probe.byte_timeout_ms = timeouts.byte_ms;
    ProbeAnswer answer;
    client.Connect(probe);
    try {
        client.ReadHoldingRegisters(probe_register, 1);
        // Any normal reply at the probed settings means some device answered there.
        answer.what = QStringLiteral("ответ");
    } catch (const ModbusError& e) {
        // Silence, or a gateway saying nobody is there, leaves the address free.
        answer.what = answer_cause(e).value_or(QString());
    }
    // Reached on a reply and on a ModbusError alike, so the caller finds the client at `back`
    // again.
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

void guard_new_address(const OrderedMap<ParamRecord>& records, ModbusClient& client) {
    const ParamRecord& pd02 = records.at(QStringLiteral("PD02"));
    const LineSettings current = client.settings();
    const LineSettings after = settings_after_write(records, current);
    // The probe is skipped when PD02 is unchanged or when the new address is the one in use. For
    // example, with the drive at 3, the client at 3 and PD02 edited to 9, the probe goes to
    // address 9.
    if (pd02.edited_value == pd02.device_value || after.unit == current.unit)
        return;
    if (const ProbeAnswer answer =
            probe_line(client, after, current, registers_of(records).probe_register());
        answer.answered())
        throw AddressTaken(after.unit, answer.what);
}

std::optional<QString> confirm_move(ModbusClient& client, const LineSettings& before,
                                    int probe_register) {
    const LineSettings after = client.settings();
    // The probe at `before` ends with the client reconnected at `after`. An answer at the old
    // settings means the drive did not move, even if something also answers at the new ones.
    if (const ProbeAnswer old = probe_line(client, before, after, probe_register); old.answered())
        return QStringLiteral("ПЧ по-прежнему отвечает на прежних настройках (%1): %2.")
            .arg(settings_text(before), old.what);
    QString last;
    // Two reads at the new settings. Port, connection and line errors are thrown at once, since a
    // second read cannot help; other errors keep their message for the report.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            client.ReadHoldingRegisters(probe_register, 1);
            return std::nullopt;
        } catch (const ModbusError& e) {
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
    ParamRecord& pd02 = records.at(QStringLiteral("PD02"));
    // With edited equal to device value, the write skips PD02, and settings_after_write() and the
    // guard keep the current address.
    pd02.edited_value = pd02.device_value;
}

void guarded_write(OrderedMap<ParamRecord>& records, ModbusClient& client, const Progress& progress,
                   const ErrorReport& report, const CancelFlag* cancel, WriteOutcome* outcome) {
    // The cancel check comes before the guard, so a cancelled job sends not even the probe.
    stop_if_cancelled(cancel);
    guard_new_address(records, client);
    // `before` is read after the guard, which has already reconnected the client at its current
    // settings.
    const LineSettings before = client.settings();
    write_changed_params(records, client, progress, report, cancel, outcome);
    // A write that lost the line says what it knows; probing the settings would only wait longer.
    if (outcome && outcome->line_lost)
        return;
    const LineSettings after = client.settings();
    // Only baud, parity, stop bits and address count as a move; time-outs are not compared.
    const bool moved = after.baud != before.baud || after.parity != before.parity ||
                       after.stop_bits != before.stop_bits || after.unit != before.unit;
    if (!moved)
        return;
    if (const auto problem = confirm_move(client, before, registers_of(records).probe_register()))
        throw MoveNotConfirmed(*problem);
}
