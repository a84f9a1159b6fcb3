/*
 * Carries out the Modbus exchanges on a drive's whole parameter set and translates line settings
 * between panel text, drive codes and client fields. write_changed_params() runs in two stages.
 * First, up to write_passes passes write and read back every changed parameter apart from
 * PD00..PD02. Then, only if that stage ended with no failure, it writes PD00..PD02 in the map's
 * order, reconnecting the client after each to the setting just sent. Failures go to `report`
 * instead of being thrown. The other functions read and write single registers: live values,
 * status, run command and factory reset.
 */
#include "ParamExchange.h"

#include "model/DriveRegisters.h"

#include <QStringList>

#include <exception>

namespace {

// A pass skips a record whose read-back already matches its edit, so a later pass retries only
// what failed or read back differently.
constexpr int write_passes = 3;
// A long list of failed registers helps nobody; the first few and a count do.
constexpr qsizetype detail_lines = 8;

bool is_comm_param(const QString& code) {
    return code == u"PD00" || code == u"PD01" || code == u"PD02";
}

QString error_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

QString failure_detail(const QStringList& failures) {
    // With 11 failures, the first 8 lines are shown, followed by "… и ещё 3".
    QStringList shown = failures.mid(0, detail_lines);
    if (failures.size() > detail_lines)
        shown << QStringLiteral("… и ещё %1").arg(failures.size() - detail_lines);
    return shown.join(u'\n');
}

quint16 read_register(ModbusClient& client, int address) {
    // at(0) throws if the reply holds no register.
    return quint16(client.ReadHoldingRegisters(address, 1).at(0));
}

void apply_comm_setting(ModbusClient& client, const QString& code, quint16 value) {
    if (code == u"PD00") {
        // A value the drive does not define selects nothing: keep the current speed.
        if (const auto baud = baud_for_pd00(value))
            client.Baudrate = *baud;
    } else if (code == u"PD01") {
        if (const auto format = format_for_pd01(value)) {
            client.Parity = format->parity;
            client.StopBits = format->stop_bits;
        }
    } else {
        // Every code other than PD00 and PD01 is treated as PD02 here. Only the low byte is kept,
        // as in settings_after_write().
        client.UnitIdentifier = quint8(value);
    }
}

// One pass of stage 1; returns the failed records with their causes.
QStringList write_pass(OrderedMap<ParamRecord>& records, ModbusClient& client,
                       const Progress& progress) {
    QStringList failures;
    for (auto& [code, rec] : records) {
        if (is_comm_param(code))
            continue;
        // Read-only values (temperatures, counters) change on their own; they are never sent.
        if (rec.kind != KindReadOnly && rec.device_value != rec.edited_value) {
            try {
                // device_value comes from the read-back, not the edit, so a value the drive
                // changes still differs from the edit and is sent again in the next pass.
                client.WriteSingleRegister(rec.address, rec.edited_value);
                rec.device_value = read_register(client, rec.address);
            } catch (const std::exception& e) {
                failures << code + QStringLiteral(": ") + error_text(e);
            }
        }
        // The step is taken for every record, skipped ones included, so each pass advances the
        // progress by the same count.
        progress.step();
    }
    return failures;
}

// Writes a changed communication parameter. The drive may switch its line before its reply
// gets through, so a failed write is tried once more before it counts; a successful first
// write is not repeated, as the repeat would go out at settings the drive has already left.
std::optional<QString> write_comm_param(ModbusClient& client, const ParamRecord& rec) {
    QString last_error;
    // The loop stops at the first success. After two failures, the last error is returned.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            client.WriteSingleRegister(rec.address, rec.edited_value);
            return std::nullopt;
        } catch (const std::exception& e) {
            last_error = error_text(e);
        }
    }
    return last_error;
}

} // namespace

void configure_client(ModbusClient& client, const QString& port, int unit_id, int baud,
                      const QString& parity, const QString& stop_bits) {
    client.SerialPort = port;
    client.UnitIdentifier = quint8(unit_id);
    client.Baudrate = baud;
    // Any text other than "Even" or "Odd" means no parity, and any stop-bit text other than "1
    // стоп бит" means two stop bits.
    client.Parity = parity == u"Even"  ? SerialParity::Even
                    : parity == u"Odd" ? SerialParity::Odd
                                       : SerialParity::None;
    client.StopBits = stop_bits == u"1 стоп бит" ? SerialStopBits::One : SerialStopBits::Two;
    client.ConnectionTimeout = 1500;
}

QString parity_panel_text(SerialParity parity) {
    switch (parity) {
    case SerialParity::Even:
        return QStringLiteral("Even");
    case SerialParity::Odd:
        return QStringLiteral("Odd");
    case SerialParity::None:
        break;
    }
    // None is handled after the switch, so a value outside the enum also shows as "Non".
    return QStringLiteral("Non");
}

QString stop_bits_panel_text(SerialStopBits stop_bits) {
    return stop_bits == SerialStopBits::One ? QStringLiteral("1 стоп бит")
                                            : QStringLiteral("2 стоп бита");
}

QString line_in_use_text(const ModbusClient& client) {
    const char parity = client.Parity == SerialParity::Even  ? 'E'
                        : client.Parity == SerialParity::Odd ? 'O'
                                                             : 'N';
    const int stop_bits = client.StopBits == SerialStopBits::One ? 1 : 2;
    return QStringLiteral("%1 · %2 бит/с · 8%3%4 · адрес %5")
        .arg(client.SerialPort)
        .arg(client.Baudrate)
        .arg(QChar::fromLatin1(parity))
        .arg(stop_bits)
        .arg(client.UnitIdentifier);
}

void read_all_params(OrderedMap<ParamRecord>& records, ModbusClient& client,
                     const Progress& progress) {
    // Progress steps once every third register: 10 records give 3 steps.
    int counter = 0;
    for (auto& [code, rec] : records) {
        ++counter;
        rec.device_value = read_register(client, rec.address);
        if (counter % 3 == 0)
            progress.step();
    }
}

void write_changed_params(OrderedMap<ParamRecord>& records, ModbusClient& client,
                          const Progress& progress, const ErrorReport& report) {
    QStringList failures;
    for (int pass = 0; pass < write_passes; ++pass) {
        failures = write_pass(records, client, progress);
        if (failures.isEmpty())
            break;
        // The progress restarts because the next pass steps through every record again.
        progress.restart();
    }
    // Stage 2 runs only after a clean stage 1, so the line settings change only after every other
    // parameter has been taken.
    if (!failures.isEmpty()) {
        // The communication settings are left alone: the drive did not take the whole set.
        report(QStringLiteral("Ошибка записи"), failure_detail(failures));
        return;
    }

    QStringList comm_failures;
    for (auto& [code, rec] : records) {
        if (!is_comm_param(code))
            continue;
        // Only a PD code whose drive value differs from the edit is written. Either way, the
        // client is then reconnected with the edited value, even if both write attempts failed.
        if (rec.device_value != rec.edited_value) {
            if (const auto error = write_comm_param(client, rec))
                comm_failures << code + QStringLiteral(": ") + *error;
        }
        client.Disconnect();
        apply_comm_setting(client, code, rec.edited_value);
        client.Connect();
    }
    if (!comm_failures.isEmpty())
        report(QStringLiteral("Ошибка записи"), failure_detail(comm_failures));
}

std::array<float, 6> read_live_values(ModbusClient& client) {
    // Each raw register is divided by its slot's divisor: a raw 523 in the first slot reads as
    // 52.3, and in the third as 5.23.
    static constexpr double divisors[6] = {10, 1, 100, 10, 1000, 100};
    const std::vector<int> regs =
        client.ReadHoldingRegisters(drive_register::live_values, drive_register::live_value_count);
    std::array<float, 6> values{};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = float(double(float(regs.at(i))) / divisors[i]);
    return values;
}

float read_drive_status(ModbusClient& client) {
    return float(client.ReadHoldingRegisters(drive_register::status, 1).at(0));
}

void send_run_command(ModbusClient& client, quint16 command) {
    client.WriteSingleRegister(drive_register::run_command, command);
}

void reset_to_factory(ModbusClient& client) {
    // After the two writes, the client alone is switched to 9600 baud, no parity, one stop bit,
    // address 1, and reconnected; nothing is read to check the drive.
    client.WriteSingleRegister(drive_register::reset_step1, 0);
    client.WriteSingleRegister(drive_register::reset_step2, 1);
    client.Disconnect();
    client.Parity = SerialParity::None;
    client.StopBits = SerialStopBits::One;
    client.Baudrate = 9600;
    client.UnitIdentifier = 1;
    client.Connect();
}

std::optional<int> baud_for_pd00(quint16 value) {
    static constexpr int rates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600};
    // Codes 0..8 select a speed; 9 and above select nothing.
    if (value >= std::size(rates))
        return std::nullopt;
    return rates[value];
}

std::optional<LineFormat> format_for_pd01(quint16 value) {
    static constexpr LineFormat formats[] = {
        {SerialParity::None, SerialStopBits::Two},
        {SerialParity::Even, SerialStopBits::One},
        {SerialParity::Odd, SerialStopBits::One},
        {SerialParity::None, SerialStopBits::One},
    };
    // Codes 0..3 select a format, for example 1 gives even parity with one stop bit; 4 and above
    // select nothing.
    if (value >= std::size(formats))
        return std::nullopt;
    return formats[value];
}
