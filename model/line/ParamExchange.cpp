#include "ParamExchange.h"

#include "modbus/PortAddress.h"
#include "model/line/LineMove.h"
#include "model/line/SeriesLine.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

namespace {

constexpr int write_passes = 3;
// A long list of failed registers helps nobody; the first few and a count do.
constexpr qsizetype detail_lines = 8;

QString error_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

QString failure_detail(const QStringList& failures) {
    QStringList shown = failures.mid(0, detail_lines);
    if (failures.size() > detail_lines)
        shown << QStringLiteral("… и ещё %1").arg(failures.size() - detail_lines);
    return shown.join(u'\n');
}

quint16 read_register(ModbusClient& client, int address) {
    return quint16(client.ReadHoldingRegisters(address, 1).at(0));
}

// What became of each parameter a write set out to send, and the row of lost requests.
class WriteLedger {
public:
    enum class State { NotSent, Verified, HeldOther, Unverified, Refused };

    explicit WriteLedger(const OrderedMap<ParamRecord>& records) {
        for (const auto& [code, rec] : records)
            if (rec.kind != KindReadOnly && rec.device_value != rec.edited_value)
                states_.emplace_back(code, State::NotSent);
    }

    void set(const QString& code, State state) {
        for (auto& [c, s] : states_)
            if (c == code)
                s = state;
    }

    // Runs one request; a lost one extends the row, any reply (a refusal too) ends it.
    template <typename Request> void request(Request&& send) {
        try {
            send();
            lost_in_a_row_ = 0;
        } catch (const ModbusError& e) {
            if (e.kind() == ModbusError::Kind::ExceptionReply)
                lost_in_a_row_ = 0;
            else if (e.kind() != ModbusError::Kind::InvalidRequest) // not sent at all
                ++lost_in_a_row_;
            throw;
        }
    }

    bool line_lost() const { return lost_in_a_row_ >= failed_requests_to_stop; }

    WriteOutcome outcome() const {
        WriteOutcome out;
        for (const auto& [code, state] : states_) {
            switch (state) {
            case State::NotSent:
                out.not_sent << code;
                break;
            case State::Verified:
                out.verified << code;
                break;
            case State::HeldOther:
                out.held_other << code;
                break;
            case State::Unverified:
                out.unverified << code;
                break;
            case State::Refused:
                out.refused << code;
                break;
            }
        }
        out.line_lost = line_lost();
        return out;
    }

private:
    std::vector<std::pair<QString, State>> states_;
    int lost_in_a_row_ = 0;
};

bool is_refusal(const std::exception& e) {
    const auto* modbus = dynamic_cast<const ModbusError*>(&e);
    return modbus && modbus->kind() == ModbusError::Kind::ExceptionReply;
}

// One pass of stage 1; returns the failed records with their causes. Stops where the ledger
// takes the line for lost.
QStringList write_pass(OrderedMap<ParamRecord>& records, ModbusClient& client,
                       const Progress& progress, const CancelFlag* cancel, WriteLedger& ledger,
                       const SeriesComm& comm) {
    using State = WriteLedger::State;
    QStringList failures;
    // Read-only values (temperatures, counters) change on their own; they are never sent.
    const auto to_send = [&comm](const QString& code, const ParamRecord& rec) {
        return !comm.is_comm_code(code) && rec.kind != KindReadOnly &&
               rec.device_value != rec.edited_value;
    };
    int total = 0, done = 0;
    for (const auto& [code, rec] : records)
        total += to_send(code, rec) ? 1 : 0;
    for (auto& entry : records) {
        const QString& code = entry.first;
        ParamRecord& rec = entry.second; // a plain reference, for the requests' lambdas
        if (comm.is_comm_code(code))
            continue;
        if (to_send(code, rec)) {
            stop_if_cancelled(cancel);
            bool written = false;
            try {
                ledger.request([&] { client.WriteSingleRegister(rec.address, rec.edited_value); });
                written = true;
                ledger.request([&] { rec.device_value = read_register(client, rec.address); });
                ledger.set(code, rec.device_value == rec.edited_value ? State::Verified
                                                                      : State::HeldOther);
            } catch (const std::exception& e) {
                failures << code + QStringLiteral(": ") + error_text(e);
                ledger.set(code, !written && is_refusal(e) ? State::Refused : State::Unverified);
                if (ledger.line_lost())
                    return failures;
            }
            progress.count(++done, total);
        }
        progress.step();
    }
    return failures;
}

QString code_list_line(const QString& title, const QStringList& codes) {
    return QStringLiteral("%1 (%2): %3")
        .arg(title)
        .arg(codes.size())
        .arg(codes.join(QStringLiteral(", ")));
}

// A reply lost or damaged on the way: the same request may well get through the next time, and
// the drive may well have carried out the one that went out.
bool reply_lost(const ModbusError& e) {
    return e.kind() == ModbusError::Kind::Timeout || e.kind() == ModbusError::Kind::BadReply ||
           e.kind() == ModbusError::Kind::WrongUnit;
}

// Writes a changed communication parameter, the client at the settings before it; `after`:
// the settings it selects. The drive switches its line as soon as it takes the write, and
// its reply may be lost on the way, so a lost reply is followed up as a lost reset reply is:
// a probe at the old settings first (a drive still there did not take the write, which is
// sent once more), then at the new ones (a drive there took it; the fingerprint read before
// the write, compared by the caller, says whether it is the same drive). A successful first
// write is not repeated: the repeat would go out at settings the drive has already left.
// Returns what to report: empty when the reply came; `lost` when the drive's whereabouts
// after it cannot be told, and nothing more is to be sent.
struct CommWrite {
    std::optional<QString> report;
    bool lost = false;
};
CommWrite write_comm_param(ModbusClient& client, const QString& code, const ParamRecord& rec,
                           const LineSettings& after, int probe_register, WriteLedger& ledger,
                           const CancelFlag* cancel) {
    const LineSettings before = client.settings();
    const auto send = [&] {
        ledger.request([&] { client.WriteSingleRegister(rec.address, rec.edited_value); });
    };
    QString lost;
    try {
        send();
        return {};
    } catch (const ModbusError& e) {
        if (ledger.line_lost())
            return {code + QStringLiteral(": ") + e.message()};
        if (!reply_lost(e) || before == after) {
            // Refused, or lost where the line stays as it is: tried once more before it counts.
            try {
                send();
                return {};
            } catch (const std::exception& again) {
                return {code + QStringLiteral(": ") + error_text(again)};
            }
        }
        lost = e.message();
    }
    if (probe_line(client, before, before, probe_register, cancel).answered()) {
        try {
            send();
            return {};
        } catch (const std::exception& e) {
            return {code + QStringLiteral(": ") + error_text(e)};
        }
    }
    if (probe_line(client, after, before, probe_register, cancel).answered())
        return {QStringLiteral("%1: ответ ПЧ на запись потерян (%2); ПЧ отвечает на новых "
                               "настройках (%3), на прежних (%4) молчит")
                    .arg(code, lost, settings_text(after), settings_text(before))};
    return {QStringLiteral("%1: ответ ПЧ на запись потерян (%2), и ПЧ не отвечает ни на прежних "
                           "настройках (%3), ни на новых (%4): где он теперь, сказать нельзя. "
                           "Больше ничего не отправлено. Проверьте PD00–PD02 на панели ПЧ или "
                           "найдите его поиском.")
                .arg(code, lost, settings_text(before), settings_text(after)),
            true};
}

// Registers that follow each other without a gap, read with one request.
struct Run {
    int first = 0;
    int count = 0;
    std::vector<std::size_t> records; // positions in the map, in map order
};

constexpr int max_block = 125; // registers one function-3 request may carry

std::vector<Run> consecutive_runs(const OrderedMap<ParamRecord>& records) {
    std::vector<std::size_t> by_address(records.size());
    for (std::size_t i = 0; i < by_address.size(); ++i)
        by_address[i] = i;
    std::stable_sort(by_address.begin(), by_address.end(), [&](std::size_t a, std::size_t b) {
        return records.entry(a).second.address < records.entry(b).second.address;
    });
    std::vector<Run> runs;
    for (const std::size_t i : by_address) {
        const int address = records.entry(i).second.address;
        if (!runs.empty()) {
            Run& run = runs.back();
            const int last = run.first + run.count - 1;
            if (address == last) { // two records of one register: both take its value
                run.records.push_back(i);
                continue;
            }
            if (address == last + 1 && run.count < max_block) {
                ++run.count;
                run.records.push_back(i);
                continue;
            }
        }
        runs.push_back({address, 1, {i}});
    }
    for (Run& run : runs)
        std::sort(run.records.begin(), run.records.end());
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.records.front() < b.records.front(); });
    return runs;
}

// Runs in the order they are read, a run as long as the one read before it split in two (its
// last register on its own), so that no two requests in a row expect replies of one length:
// a copy of the last reply that arrives in front of the next one is then told by its length.
// Single registers in a row cannot be told so; what trails their replies tells them.
std::vector<Run> distinct_lengths(std::vector<Run> runs, const OrderedMap<ParamRecord>& records) {
    std::vector<Run> planned;
    for (Run& run : runs) {
        if (planned.empty() || run.count < 3 || planned.back().count != run.count) {
            planned.push_back(std::move(run));
            continue;
        }
        const int last = run.first + run.count - 1;
        Run head{run.first, run.count - 1, {}};
        Run tail{last, 1, {}};
        for (const std::size_t i : run.records)
            (records.entry(i).second.address == last ? tail : head).records.push_back(i);
        planned.push_back(std::move(head));
        planned.push_back(std::move(tail));
    }
    return planned;
}

// Counts the records whose values have landed and steps the bar after every third.
struct RecordCounter {
    const Progress& progress;
    int total = 0;
    int counted = 0;
    void landed() {
        if (++counted % 3 == 0)
            progress.step();
        progress.count(counted, total);
    }
};

// Whether anything has come back from the drive yet. Before the first reply of a first
// contact, silence means no drive at that address rather than noise on the line: asking
// again, or register by register, would only make the engineer wait for the same error.
class Contact {
public:
    explicit Contact(bool first_contact) : answered_(!first_contact) {}

    // Any reply counts, a refusal, a damaged one or another unit's too: the line is alive, and
    // a lost reply on it may be noise.
    void replied() { answered_ = true; }
    void failed(const ModbusError& e) {
        if (e.kind() != ModbusError::Kind::Timeout)
            replied();
    }
    // The request that failed with `e` ends the read as it is.
    bool gives_up(const ModbusError& e) const {
        return !answered_ && e.kind() == ModbusError::Kind::Timeout;
    }

private:
    bool answered_;
};

// Where replies carry nothing that ties them to their request (RTU over TCP), a gateway's
// stale copy of a reply can stand in for the reply it arrives in front of; the true reply's
// bytes then come in after it, between two exchanges, or right behind the last one. Each read
// that went through is kept, ready to be asked again, until the next one has gone out: bytes
// that came between the two make the earlier one suspect, and it is asked again (and so on
// back and forth). A line that keeps sending such bytes fails the read rather than hand over
// values nobody can vouch for.
class AskAgain {
public:
    explicit AskAgain(ModbusClient& client) : client_(client), on_(client.RepliesCarryNoId()) {}

    void went_through(std::function<void()> read) {
        if (!on_)
            return;
        std::function<void()> before = std::exchange(previous_, {});
        std::function<void()> last = std::move(read);
        while (before && client_.PreviousReplySuspect()) {
            ask(before);
            std::swap(before, last);
        }
        previous_ = std::move(last);
    }

    // The whole read is done: bytes behind the last reply make it suspect too.
    void finish() {
        if (!on_)
            return;
        while (previous_ && client_.TakeStrayInput())
            ask(previous_);
    }

private:
    void ask(const std::function<void()>& read) {
        if (++asked_ > max_asked_again)
            throw ModbusError(ModbusError::Kind::BadReply,
                              QStringLiteral("Шлюз присылает лишние байты между ответами: "
                                             "ответы ПЧ нельзя отличить от копий прежних "
                                             "ответов, чтение остановлено. Проверьте настройки "
                                             "шлюза или выберите Modbus TCP."));
        read();
    }

    static constexpr int max_asked_again = 32;
    ModbusClient& client_;
    const bool on_;
    std::function<void()> previous_;
    int asked_ = 0;
};

void read_singly(OrderedMap<ParamRecord>& records, ModbusClient& client,
                 const std::vector<std::size_t>& positions, const CancelFlag* cancel,
                 RecordCounter& counter, Contact& contact, AskAgain& again) {
    for (const std::size_t i : positions) {
        stop_if_cancelled(cancel);
        ParamRecord& rec = (records.begin() + std::ptrdiff_t(i))->second;
        // One lost reply among three hundred requests is noise on the line, not a lost
        // drive: the register is asked once more before the read fails.
        try {
            rec.device_value = read_register(client, rec.address);
        } catch (const ModbusError& e) {
            if (!reply_lost(e) || contact.gives_up(e))
                throw;
            contact.failed(e);
            stop_if_cancelled(cancel);
            rec.device_value = read_register(client, rec.address);
        }
        contact.replied();
        again.went_through([&client, &rec] { rec.device_value = read_register(client, rec.address); });
        counter.landed();
    }
}

// One probe read: any reply, a refusal too, shows a drive at these settings.
bool answers(ModbusClient& client, const SeriesRegisters& registers) {
    try {
        client.ReadHoldingRegisters(registers.probe_register(), 1);
        return true;
    } catch (const ModbusError& e) {
        return e.kind() == ModbusError::Kind::ExceptionReply;
    }
}

// A block the drive could not serve as asked, or whose reply was lost or damaged; a closed
// or failed port is no such case.
bool block_refused_or_lost(const ModbusError& e) {
    return e.kind() == ModbusError::Kind::ExceptionReply || reply_lost(e);
}

} // namespace

void log_error_report(const QString& text, const QString& detail) {
    qWarning().noquote() << text << detail;
}

SerialParity parity_from_panel_text(const QString& parity) {
    return parity == u"Even"  ? SerialParity::Even
           : parity == u"Odd" ? SerialParity::Odd
                              : SerialParity::None;
}

SerialStopBits stop_bits_from_panel_text(const QString& stop_bits) {
    return stop_bits == u"1 стоп бит" ? SerialStopBits::One : SerialStopBits::Two;
}

LineSettings panel_line_settings(const QString& port, int unit_id, int baud, const QString& parity,
                                 const QString& stop_bits) {
    LineSettings line;
    line.port = port;
    line.unit = quint8(unit_id);
    line.baud = baud;
    line.parity = parity_from_panel_text(parity);
    line.stop_bits = stop_bits_from_panel_text(stop_bits);
    line.response_timeout_ms = 1500;
    if (is_network_port(port))
        line.response_timeout_ms += network_timeout_allowance_ms;
    return line;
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
    return QStringLiteral("Non");
}

QString stop_bits_panel_text(SerialStopBits stop_bits) {
    return stop_bits == SerialStopBits::One ? QStringLiteral("1 стоп бит")
                                            : QStringLiteral("2 стоп бита");
}

QString line_in_use_text(const LineSettings& line) {
    // A gateway's serial side is set on the gateway; the speed here means nothing.
    if (is_network_port(line.port))
        return QStringLiteral("%1 · адрес %2").arg(line.port).arg(line.unit);
    return QStringLiteral("%1 · %2 бит/с · 8%3%4 · адрес %5")
        .arg(line.port)
        .arg(line.baud)
        .arg(QChar::fromLatin1(parity_letter(line.parity)))
        .arg(line.stop_bit_count())
        .arg(line.unit);
}

void read_all_params(OrderedMap<ParamRecord>& records, ModbusClient& client,
                     const Progress& progress, const ReadOptions& options) {
    RecordCounter counter{progress, int(records.size())};
    Contact contact(options.first_contact);
    AskAgain again(client);
    const auto refused = [&] { return options.blocks_refused && *options.blocks_refused; };
    if (!options.blocks || refused()) {
        std::vector<std::size_t> all(records.size());
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = i;
        read_singly(records, client, all, options.cancel, counter, contact, again);
        again.finish();
        return;
    }
    std::vector<Run> runs = consecutive_runs(records);
    if (client.RepliesCarryNoId())
        runs = distinct_lengths(std::move(runs), records);
    for (const Run& run : runs) {
        if (run.count == 1 || refused()) {
            read_singly(records, client, run.records, options.cancel, counter, contact, again);
            continue;
        }
        stop_if_cancelled(options.cancel);
        std::vector<int> values;
        try {
            values = client.ReadHoldingRegisters(run.first, run.count);
        } catch (const ModbusError& e) {
            if (!block_refused_or_lost(e) || contact.gives_up(e))
                throw;
            contact.failed(e);
            // A drive that refuses blocks is asked no more of them on this connection;
            // a lost or damaged reply costs only this run.
            if (e.kind() == ModbusError::Kind::ExceptionReply && options.blocks_refused)
                *options.blocks_refused = true;
            read_singly(records, client, run.records, options.cancel, counter, contact, again);
            continue;
        }
        contact.replied();
        const auto land = [&records, run](const std::vector<int>& values) {
            for (const std::size_t i : run.records) {
                ParamRecord& rec = (records.begin() + std::ptrdiff_t(i))->second;
                rec.device_value = quint16(values.at(std::size_t(rec.address - run.first)));
            }
        };
        land(values);
        again.went_through([&client, run, land] {
            land(client.ReadHoldingRegisters(run.first, run.count));
        });
        for (std::size_t k = 0; k < run.records.size(); ++k)
            counter.landed();
    }
    again.finish();
}

void write_changed_params(OrderedMap<ParamRecord>& records, ModbusClient& client,
                          const Progress& progress, const ErrorReport& report,
                          const CancelFlag* cancel, WriteOutcome* outcome) {
    WriteLedger ledger(records);
    // However the write ends (a failure to reopen the line, a cancel too), the caller learns
    // what became of each parameter.
    struct HandOver {
        const WriteLedger& ledger;
        WriteOutcome* outcome;
        ~HandOver() {
            if (outcome)
                *outcome = ledger.outcome();
        }
    } hand_over{ledger, outcome};
    // A line gone for good: nothing more is sent, and the report says what the drive holds.
    const auto report_line_lost = [&] {
        report(QStringLiteral("Ошибка записи"), write_outcome_lines(ledger.outcome()).join(u'\n'));
    };

    // The series' own communication parameters, whatever their codes.
    const SeriesComm& comm = series_or_qmr(records).comm;
    QStringList failures;
    for (int pass = 0; pass < write_passes; ++pass) {
        failures = write_pass(records, client, progress, cancel, ledger, comm);
        if (ledger.line_lost())
            return report_line_lost();
        if (failures.isEmpty())
            break;
        progress.restart();
    }
    if (!failures.isEmpty()) {
        // The communication settings are left alone: the drive did not take the whole set.
        report(QStringLiteral("Ошибка записи"), failure_detail(failures));
        return;
    }

    QStringList comm_failures;
    // What failed, and which communication parameters went out without a reply to vouch for
    // them.
    const auto report_comm_failures = [&] {
        QStringList lines{failure_detail(comm_failures)};
        const QStringList sent = ledger.outcome().unverified;
        if (!sent.isEmpty())
            lines << code_list_line(QStringLiteral("Отправлены, но не проверены"), sent);
        report(QStringLiteral("Ошибка записи"), lines.join(u'\n'));
    };
    for (auto& [code, rec] : records) {
        if (!comm.is_comm_code(code))
            continue;
        stop_if_cancelled(cancel);
        // A value the drive does not define selects nothing: the setting stays.
        LineSettings next = client.settings();
        apply_comm_value(next, comm, code, rec.edited_value);
        if (rec.device_value != rec.edited_value) {
            const CommWrite sent = write_comm_param(client, code, rec, next,
                                                    series_or_qmr(records).registers.probe_register(),
                                                    ledger, cancel);
            // Sent; not read back here: the full read after the write checks it.
            ledger.set(code, WriteLedger::State::Unverified);
            if (sent.report) {
                comm_failures << *sent.report;
                if (ledger.line_lost())
                    return report_line_lost();
            }
            if (sent.lost) // the client stays at the old settings
                return report_comm_failures();
        }
        client.Connect(next);
    }
    if (!comm_failures.isEmpty())
        report_comm_failures();
}

QStringList write_outcome_lines(const WriteOutcome& outcome) {
    QStringList lines;
    if (outcome.line_lost)
        lines << QStringLiteral("Связь с ПЧ потеряна: %1 запроса подряд без ответа, запись "
                                "остановлена.")
                     .arg(failed_requests_to_stop);
    const std::pair<QString, const QStringList*> lists[] = {
        {QStringLiteral("Записаны и прочитаны обратно"), &outcome.verified},
        {QStringLiteral("Записаны, в ПЧ другое значение"), &outcome.held_other},
        {QStringLiteral("Отправлены, но не проверены"), &outcome.unverified},
        {QStringLiteral("Отклонены ПЧ"), &outcome.refused},
        {QStringLiteral("Не отправлены"), &outcome.not_sent},
    };
    for (const auto& [title, codes] : lists)
        if (!codes->isEmpty())
            lines << code_list_line(title, *codes);
    return lines;
}

void read_whole_set(OrderedMap<ParamRecord>& records, ModbusClient& client,
                    const Progress& progress, const ReadOptions& options, MissingCode missing) {
    stop_if_cancelled(options.cancel);
    client.Connect(client.settings());
    read_all_params(records, client, progress, options);
    apply_dependent_limits(records, missing);
}

std::array<float, 7> read_live_sample(ModbusClient& client, const SeriesRegisters& registers,
                                      const ReadOptions& options) {
    // A series without a status register gets none read: its state is not known, not guessed.
    const float status = registers.status ? read_drive_status(client, registers)
                                          : std::numeric_limits<float>::quiet_NaN();
    const std::array<float, 6> live = read_live_values(client, registers, options);
    return {status, live[0], live[1], live[2], live[3], live[4], live[5]};
}

std::array<float, 6> read_live_values(ModbusClient& client, const SeriesRegisters& registers,
                                      const ReadOptions& options) {
    const int first = registers.live_first;
    const int count = registers.live_count;
    const auto read_singly = [&] {
        std::vector<int> regs;
        for (int i = 0; i < count; ++i)
            regs.push_back(client.ReadHoldingRegisters(first + i, 1).at(0));
        return regs;
    };
    std::vector<int> regs;
    if (count == 1 || !options.blocks || (options.blocks_refused && *options.blocks_refused)) {
        regs = read_singly();
    } else {
        try {
            regs = client.ReadHoldingRegisters(first, count);
        } catch (const ModbusError& e) {
            // A drive that refuses the block is asked one value at a time from now on, as a
            // whole read does; a lost reply stays the poll's failure.
            if (e.kind() != ModbusError::Kind::ExceptionReply || !options.blocks_refused)
                throw;
            *options.blocks_refused = true;
            regs = read_singly();
        }
    }
    std::array<float, 6> values;
    values.fill(std::numeric_limits<float>::quiet_NaN()); // beyond what the series has
    for (std::size_t i = 0; i < values.size() && i < regs.size(); ++i)
        values[i] = float(double(float(regs[i])) / registers.live_divisors.value(qsizetype(i), 1));
    return values;
}

float read_drive_status(ModbusClient& client, const SeriesRegisters& registers) {
    if (!registers.status)
        throw ModbusError(ModbusError::Kind::InvalidRequest,
                          QStringLiteral("у ПЧ этой серии нет регистра состояния"));
    return float(client.ReadHoldingRegisters(*registers.status, 1).at(0));
}

void send_run_command(ModbusClient& client, const SeriesRegisters& registers, quint16 command) {
    if (!registers.run)
        throw ModbusError(ModbusError::Kind::InvalidRequest,
                          QStringLiteral("ПЧ этой серии не принимает команды пуска и останова по "
                                         "линии связи"));
    client.WriteSingleRegister(registers.run->address, command);
}

QString reset_done_text(const SeriesComm& comm) {
    return QStringLiteral("ПЧ сброшен: теперь ") + factory_line_text(comm);
}

ResetOutcome reset_to_factory(ModbusClient& client, const SeriesRegisters& registers,
                              const SeriesComm& comm, const CancelFlag* cancel,
                              const SameDrive& same_drive) {
    const QList<SeriesRegisters::Step>& steps = registers.factory_reset;
    if (steps.isEmpty())
        throw ModbusError(ModbusError::Kind::InvalidRequest,
                          QStringLiteral("у ПЧ этой серии нет команды сброса"));
    // Every step but the last only prepares the reset; the last one carries it out.
    for (qsizetype i = 0; i + 1 < steps.size(); ++i) {
        stop_if_cancelled(cancel);
        client.WriteSingleRegister(steps[i].address, steps[i].value);
    }
    stop_if_cancelled(cancel);
    const LineSettings old = client.settings();
    const LineSettings factory = factory_line_settings(comm, old);
    ResetOutcome outcome;
    try {
        client.WriteSingleRegister(steps.last().address, steps.last().value);
    } catch (const ModbusError& e) {
        if (!reply_lost(e))
            throw;
        outcome.reply_lost = true;
        const auto not_this_drive = [&]() -> std::optional<QString> {
            return same_drive ? same_drive(client) : std::nullopt;
        };
        const QString lost = QStringLiteral("ответ ПЧ на команду сброса потерян (%1)").arg(e.message());
        if (old == factory) {
            if (answers(client, registers))
                throw ModbusError(e.kind(),
                                  QStringLiteral("Ответ ПЧ на команду сброса потерян (%1). ПЧ "
                                                 "отвечает на %2, но это и "
                                                 "прежние настройки: выполнен ли сброс, "
                                                 "неизвестно.")
                                      .arg(e.message(), factory_line_text(comm)));
        } else if (answers(client, registers)) {
            // Still at the old settings first: a drive there that is the one sent the reset
            // did not reset, whatever may answer at the factory settings.
            const auto why_not = not_this_drive();
            if (!why_not || !why_not->startsWith(other_drive_prefix()))
                throw ModbusError(e.kind(),
                                  QStringLiteral("Сброс не выполнен: %1, ПЧ по-прежнему отвечает "
                                                 "на прежних настройках %2 бит/с, адрес %3.")
                                      .arg(lost)
                                      .arg(old.baud)
                                      .arg(old.unit));
        }
        client.Connect(factory);
        if (!answers(client, registers)) {
            client.Connect(factory);
            throw ModbusError(e.kind(),
                              QStringLiteral("Ответ ПЧ на команду сброса потерян (%1), и ПЧ не "
                                             "отвечает ни на заводских настройках (%4), ни на "
                                             "прежних (%2 бит/с, адрес %3): выполнен ли "
                                             "сброс, неизвестно.")
                                  .arg(e.message())
                                  .arg(old.baud)
                                  .arg(old.unit)
                                  .arg(factory_line_text(comm)));
        }
        // Done only when the drive that answers at the factory settings is the one reset.
        if (const auto why_not = not_this_drive())
            throw ModbusError(
                e.kind(),
                QStringLiteral("Выполнен ли сброс, сказать нельзя: %1; на прежних настройках (%2 "
                               "бит/с, адрес %3) ПЧ не отвечает, а на заводских (%5) "
                               "отвечает ПЧ, но %4. Проверьте на месте, на каких настройках "
                               "отвечает ПЧ (%6 на его панели), или найдите его поиском.")
                    .arg(lost)
                    .arg(old.baud)
                    .arg(old.unit)
                    .arg(*why_not, factory_line_text(comm), comm_codes_text(comm)));
        return outcome;
    }
    client.Connect(factory);
    return outcome;
}

QString other_drive_prefix() {
    return QStringLiteral("это другой ПЧ");
}
