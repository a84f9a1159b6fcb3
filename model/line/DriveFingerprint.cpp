/*
 * Builds fingerprints of a drive's identifying registers from three sources and compares them: a
 * live Modbus read, a set of parameter records, or a configuration file. Each source yields
 * registers_ and values_ aligned index by index, with nullopt where a register was not given.
 * fits() pairs registers by code and lets counters advance with the time between reads. match()
 * turns that into a verdict, then tries the other drives heard on the line to detect twins.
 */
#include "DriveFingerprint.h"

#include "modbus/ModbusClient.h"
#include "model/base/InputFile.h"
#include "model/files/ConfigFile.h"
#include "model/series/DriveSeries.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// Requests without a usable reply that end a register's chance to be given.
bool not_given(const ModbusError& e) {
    // Every kind except the four port and request faults counts as the drive not giving the
    // register; those four make the callers rethrow.
    return e.kind() != ModbusError::Kind::PortOpen &&
           e.kind() != ModbusError::Kind::NotConnected &&
           e.kind() != ModbusError::Kind::LineError &&
           e.kind() != ModbusError::Kind::InvalidRequest;
}

QString value_text(const DriveFingerprint::Register& reg, quint16 raw) {
    // QLocale::c() is passed so the text does not follow the engineer's locale.
    return format_raw(raw, reg.decimals, false, QLocale::c());
}

} // namespace

DriveFingerprint::DriveFingerprint(std::vector<Register> registers,
                                   std::vector<std::optional<quint16>> values,
                                   Clock::time_point read_at)
    : registers_(std::move(registers)), values_(std::move(values)), read_at_(read_at) {
    // Pads or cuts values to one per register, so a register's position always indexes values_
    // within bounds.
    values_.resize(registers_.size());
}

std::vector<DriveFingerprint::Register> DriveFingerprint::registers_of(const DriveSeries* series) {
    std::vector<Register> registers;
    if (series == nullptr)
        return registers;
    // Codes the series cannot find are skipped, so the result may be shorter than the series'
    // list. A code without a counter entry gets rate 0, a version.
    for (const QString& code : series->fingerprint)
        if (const ParamDef* def = series->find(code))
            registers.push_back(
                {code, def->address, def->decimals, series->fingerprint_counters.value(code, 0)});
    return registers;
}

DriveFingerprint DriveFingerprint::read(ModbusClient& client, std::vector<Register> registers,
                                        const CancelFlag* cancel) {
    std::vector<std::optional<quint16>> values(registers.size());
    // Returns a default fingerprint, which has no registers, so named() is false for it.
    if (registers.empty())
        return {};
    // One block spans the lowest to the highest address. For example, addresses 708, 710 and 713
    // give first 708 and count 6, and each value is picked at its address minus first.
    const auto [low, high] = std::minmax_element(
        registers.begin(), registers.end(),
        [](const Register& a, const Register& b) { return a.address < b.address; });
    const int first = low->address;
    const int count = high->address - first + 1;
    bool whole = false;
    // 125 is the most one holding-register read may ask under Modbus. A single register goes
    // straight to the per-register loop.
    if (registers.size() > 1 && count <= 125) {
        stop_if_cancelled(cancel);
        try {
            const std::vector<int> block = client.ReadHoldingRegisters(first, count);
            for (std::size_t i = 0; i < registers.size(); ++i)
                values[i] = quint16(block.at(std::size_t(registers[i].address - first)));
            whole = true;
        } catch (const ModbusError& e) {
            // Only port and request faults escape; a refused or silent block read falls through to
            // asking one register at a time.
            if (!not_given(e))
                throw;
        }
    }
    bool any = false;
    for (std::size_t i = 0; i < registers.size() && !whole; ++i) {
        stop_if_cancelled(cancel);
        try {
            values[i] = quint16(client.ReadHoldingRegisters(registers[i].address, 1).at(0));
            any = true;
        } catch (const ModbusError& e) {
            if (!not_given(e))
                throw;
            // Silence from a drive that has given nothing: it is not there.
            if (e.kind() == ModbusError::Kind::Timeout && !any)
                break;
        }
    }
    // read_at is taken after the reads; fits() measures elapsed time from it.
    return DriveFingerprint(std::move(registers), std::move(values), Clock::now());
}

DriveFingerprint DriveFingerprint::of_records(const OrderedMap<ParamRecord>& records,
                                              Clock::time_point read_at) {
    // Registers come from the records' own series. Those the set lacks stay nullopt.
    std::vector<Register> registers = registers_of(series_of(records));
    std::vector<std::optional<quint16>> values;
    for (const Register& reg : registers)
        values.push_back(records.contains(reg.code)
                             ? std::optional<quint16>(records.at(reg.code).device_value)
                             : std::nullopt);
    return DriveFingerprint(std::move(registers), std::move(values), read_at);
}

DriveFingerprint DriveFingerprint::in_file(const QString& path, std::vector<Register> registers,
                                           Clock::time_point read_at) {
    // A configuration file is a few hundred lines; one that is not is read no further.
    constexpr int max_lines = 8192;
    std::vector<std::optional<quint16>> values(registers.size());
    QFile file;
    // Values are filled only when open_config_file returns empty text; otherwise every value stays
    // nullopt.
    if (open_config_file(file, path).isEmpty()) {
        for (int n = 0; n < max_lines && !file.atEnd(); ++n) {
            // readLine's limit splits an overlong line into pieces. Each piece is parsed alone and
            // counts toward max_lines.
            const QByteArray line = file.readLine(512).trimmed();
            const auto parsed = parse_config_line(line);
            if (!parsed)
                continue;
            for (std::size_t i = 0; i < registers.size(); ++i)
                if (registers[i].code == parsed->code && registers[i].address == parsed->address)
                    values[i] = parsed->value;
        }
    }
    return DriveFingerprint(std::move(registers), std::move(values), read_at);
}

bool DriveFingerprint::given() const {
    return std::any_of(values_.begin(), values_.end(), [](const auto& v) { return v.has_value(); });
}

DriveFingerprint::Fit DriveFingerprint::fits(const DriveFingerprint& b, bool either_way,
                                             QString* difference) const {
    // Taken as an absolute value, so the order of the two reads does not matter: 90 minutes apart
    // gives 1.5.
    const double hours =
        std::abs(std::chrono::duration<double>(b.read_at_ - read_at_).count()) / 3600.0;
    bool compared = false;
    for (std::size_t i = 0; i < registers_.size(); ++i) {
        const Register& reg = registers_[i];
        // Pairing is by code, not position, so fingerprints built from different register lists
        // still compare on what they share.
        const auto other = std::find_if(b.registers_.begin(), b.registers_.end(),
                                         [&](const Register& r) { return r.code == reg.code; });
        if (other == b.registers_.end())
            continue;
        const auto& mine = values_[i];
        const auto& theirs = b.values_[std::size_t(other - b.registers_.begin())];
        // A register either side lacks is skipped; with none compared, the result is
        // NothingCompared.
        if (!mine || !theirs)
            continue;
        compared = true;
        bool fits = *mine == *theirs;
        if (!fits && reg.grows_per_hour > 0) {
            // As often as the time between the reads allows, and once more where that time
            // straddles a tick; 16 bits wrap.
            const double allowed = std::floor(reg.grows_per_hour * hours) + 1;
            // Differences are taken modulo 2^16: a counter that wrapped from 65535 to 2 is 3
            // ahead, and one that went back by 1 is 65535 ahead.
            const int ahead = quint16(*theirs - *mine);
            const int behind = quint16(*mine - *theirs);
            // For example, 2 ticks an hour over 1.5 hours allows floor(3) + 1 = 4. With mine 100,
            // theirs 103 fits, while theirs 99 fits only either_way.
            fits = ahead <= allowed || (either_way && behind <= allowed);
        }
        if (!fits) {
            // The first register that fails ends the comparison, so the difference names only that
            // one.
            if (difference)
                *difference = QStringLiteral("%1 было %2, стало %3")
                                  .arg(reg.code, value_text(reg, *mine), value_text(reg, *theirs));
            return Fit::Differs;
        }
    }
    return compared ? Fit::Fits : Fit::NothingCompared;
}

DriveFingerprint::Match DriveFingerprint::match(const DriveFingerprint& later,
                                                const std::vector<DriveFingerprint>& others) const {
    if (!named())
        return {Verdict::Unchecked,
                QStringLiteral("серия не называет регистров, по которым ПЧ отличают друг от друга")};
    QString difference;
    // later is checked one way: its counters may only have grown since this read.
    switch (fits(later, false, &difference)) {
    case Fit::Differs:
        return {Verdict::Other, difference};
    case Fit::NothingCompared: {
        QStringList codes;
        for (const Register& reg : registers_)
            codes << reg.code;
        return {Verdict::Unchecked,
                QStringLiteral("ПЧ не сообщил ни одного из %1").arg(codes.join(QStringLiteral(", ")))};
    }
    case Fit::Fits:
        break;
    }
    // Others are checked both ways, since they were heard during the same change and their
    // counters may stand on either side. The first that fits decides, and the values quoted are
    // this fingerprint's.
    for (const DriveFingerprint& other : others)
        if (other.fits(later, true, nullptr) == Fit::Fits)
            return {Verdict::Twins,
                    QStringLiteral("на линии есть другой ПЧ, неотличимый от него (%1)").arg(text())};
    return {Verdict::Same, {}};
}

QString DriveFingerprint::text() const {
    QStringList parts;
    for (std::size_t i = 0; i < registers_.size(); ++i)
        if (values_[i])
            parts << registers_[i].code + u' ' + value_text(registers_[i], *values_[i]);
    return parts.join(QStringLiteral(", "));
}

QString identity_unchecked_text(const QString& why) {
    return QStringLiteral("тот ли это ПЧ, проверить нельзя: %1").arg(why);
}
