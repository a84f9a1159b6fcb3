/*
 * Looks for a drive on one serial port by trying pairs of line setting and unit address. Each try
 * reads the status register and, when that answers, the three registers PD00..PD02.
 * DriveSearch::run first tries a plan's settings and addresses and, if the plan asks, widens to
 * every address at each setting where anything answered. run_tries reopens the line only when the
 * setting changes and reports progress, findings and cancellation through the callbacks. All tries
 * share one ModbusClient, whose settings are saved when a run starts and put back when it ends.
 * Timeouts and pauses come from the setting's character length and speed.
 */
#include "DriveSearch.h"

#include "model/DriveRegisters.h"
#include "model/ParamExchange.h"

#include <QScopeGuard>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// The speeds met most often in the field come first.
constexpr int search_speeds[] = {9600, 19200, 57600, 38400, 4800, 2400, 1200, 600, 300};

// Highest unit address tried; a full address pass is 1..247, that is 247 tries per setting.
constexpr int max_address = 247;

// Until a reply's first character is in: the 8-character read request, the 3.5 characters of
// silence a drive keeps before it answers, and the character itself; in half characters.
constexpr int half_characters_to_reply = 2 * 8 + 7 + 2;
// Characters of a reply may come in bursts from a USB adapter.
constexpr int byte_gap_characters = 3;
// Fixed slack added on top of the three-character gap in the byte timeout.
constexpr int byte_margin_ms = 5;
// The silence between frames: 3.5 characters.
constexpr int inter_frame_half_characters = 7;

// One start bit, eight data bits, a parity bit unless parity is none, and one or two stop bits.
// 8N1 gives 10, 8E1 and 8N2 give 11, and 8E2 gives 12.
int character_bits(const SearchSetting& s) {
    return 1 + 8 + (s.parity == SerialParity::None ? 0 : 1) +
           (s.stop_bits == SerialStopBits::Two ? 2 : 1);
}

// Rounds up for positive a and b, so a computed wait is never shortened by truncation:
// ceil_div(250000, 19200) is 14.
int ceil_div(int a, int b) {
    return (a + b - 1) / b;
}

// The client's settings as the search found them; put back when it ends, the line closed.
class ClientSettingsGuard {
public:
    // As a scope guard it also puts the settings back when a port failure leaves run as an
    // exception.
    explicit ClientSettingsGuard(ModbusClient& client)
        : client_(client), settings_(client.settings()) {}
    ~ClientSettingsGuard() { client_.Configure(settings_); }
    ClientSettingsGuard(const ClientSettingsGuard&) = delete;
    ClientSettingsGuard& operator=(const ClientSettingsGuard&) = delete;

private:
    ModbusClient& client_;
    LineSettings settings_;
};

// What an answer that is no proper reply says about the device behind it; nothing for silence.
// A port that fails is no answer at all: that ends the search.
std::optional<QString> answer_cause(const ModbusError& e) {
    using Kind = ModbusError::Kind;
    // Timeout is silence. BadReply, WrongUnit and ExceptionReply mean some device did answer. The
    // port-level kinds, and any kind not listed, leave the switch and are rethrown.
    switch (e.kind()) {
    case Kind::Timeout:
        return std::nullopt;
    case Kind::BadReply:
        return QStringLiteral("повреждённый ответ");
    case Kind::WrongUnit:
        return QStringLiteral("ответ с другим адресом");
    case Kind::ExceptionReply:
        return QStringLiteral("ответ-исключение %1").arg(e.exception_code());
    case Kind::PortOpen:
    case Kind::NotConnected:
    case Kind::LineError:
    case Kind::InvalidRequest:
        break;
    }
    // Passes unhandled out of ask, try_once and run_tries, so the whole run stops.
    throw e;
}

// Sorts the addresses and writes more than two consecutive ones as a range: {3, 1, 2} gives "1–3",
// {1, 2} gives "1, 2", and {5, 1, 2} gives "1, 2, 5".
QString addresses_text(std::vector<int> addresses) {
    std::sort(addresses.begin(), addresses.end());
    const bool range =
        addresses.size() > 2 && addresses.back() - addresses.front() + 1 == int(addresses.size());
    if (range)
        return QStringLiteral("%1–%2").arg(addresses.front()).arg(addresses.back());
    QStringList texts;
    for (const int a : addresses)
        texts << QString::number(a);
    return texts.join(QStringLiteral(", "));
}

} // namespace

// Every speed of search_speeds is paired with each format that format_for_pd01 gives for PD01 = 0,
// 1, 2, …, up to the first value without a format. Speed is the outer loop, so all formats at 9600
// come first.
std::vector<SearchSetting> all_search_settings() {
    std::vector<SearchSetting> settings;
    for (const int baud : search_speeds)
        for (quint16 pd01 = 0; const auto format = format_for_pd01(pd01); ++pd01)
            settings.push_back({baud, format->parity, format->stop_bits});
    return settings;
}

QString setting_text(const SearchSetting& setting) {
    return QStringLiteral("%1 бит/с, %2, %3")
        .arg(setting.baud)
        .arg(parity_panel_text(setting.parity), stop_bits_panel_text(setting.stop_bits));
}

// bit_ms is bits per character times 1000, so dividing by the baud gives milliseconds. The reply
// wait covers 25 half characters plus the drive margin. At 9600 bit/s with 10-bit characters, the
// reply wait is ceil(250000/19200) = 14 ms plus the margin, and the byte wait is ceil(30000/9600)
// + 5 = 9 ms.
TryTimeouts try_timeouts(const SearchSetting& setting, int drive_margin_ms) {
    const int bit_ms = character_bits(setting) * 1000; // per character, times the speed
    return {ceil_div(half_characters_to_reply * bit_ms, 2 * setting.baud) + drive_margin_ms,
            ceil_div(byte_gap_characters * bit_ms, setting.baud) + byte_margin_ms};
}

// Gives port, setting and address, then the PD values if they were read, then the cause if the
// finding does not pass as a drive.
QString found_text(const DriveFound& found) {
    QString text = QStringLiteral("%1, %2, адрес %3")
                       .arg(found.port, setting_text(found.setting))
                       .arg(found.address);
    if (found.pd)
        text += QStringLiteral(", PD00=%1 PD01=%2 PD02=%3")
                    .arg((*found.pd)[0])
                    .arg((*found.pd)[1])
                    .arg((*found.pd)[2]);
    if (!found.is_drive())
        text += QStringLiteral(", ") + found.cause;
    return text;
}

// The panel's address comes first, then 1, each only once and only within 1..max_address. Panel 5
// gives {5, 1}; panel 1 and panel 0 both give {1}.
std::vector<int> pass_addresses(int panel_address) {
    std::vector<int> addresses;
    for (const int a : {panel_address, 1})
        if (a >= 1 && a <= max_address &&
            std::find(addresses.begin(), addresses.end(), a) == addresses.end())
            addresses.push_back(a);
    return addresses;
}

// Lists distinct speeds and distinct formats in the order first met. The try count is settings
// times addresses.
QString tried_text(const std::vector<SearchSetting>& settings, const std::vector<int>& addresses) {
    QStringList speeds;
    QStringList formats;
    for (const SearchSetting& s : settings) {
        const QString speed = QString::number(s.baud);
        const QString format =
            parity_panel_text(s.parity) + QStringLiteral(", ") + stop_bits_panel_text(s.stop_bits);
        if (!speeds.contains(speed))
            speeds << speed;
        if (!formats.contains(format))
            formats << format;
    }
    return QStringLiteral("Проверены скорости %1 бит/с; форматы %2; адреса %3. Попыток: %4.")
        .arg(speeds.join(QStringLiteral(", ")), formats.join(QStringLiteral("; ")),
             addresses_text(addresses))
        .arg(settings.size() * addresses.size());
}

bool SearchOutcome::any_drive() const {
    return std::any_of(found.begin(), found.end(),
                       [](const DriveFound& f) { return f.is_drive(); });
}

DriveSearch::DriveSearch(ModbusClient& client, SearchCallbacks callbacks, int drive_margin_ms)
    : client_(client), callbacks_(std::move(callbacks)), drive_margin_ms_(drive_margin_ms) {}

// The first pass runs setting by setting, so the line reopens once per setting. A cancelled run,
// or a plan without all_addresses, ends after it.
SearchOutcome DriveSearch::run(const SearchPlan& plan) {
    const ClientSettingsGuard restore(client_);
    SearchOutcome outcome;
    std::vector<Try> tries;
    for (const SearchSetting& s : plan.settings)
        for (const int a : plan.addresses)
            tries.push_back({s, a});
    run_tries(plan.port, tries, outcome);
    if (!plan.all_addresses || outcome.cancelled)
        return outcome;

    // All addresses where something answered: a line whose drives were set alike. With no
    // answer at all, at the settings the engineer believes in.
    std::vector<SearchSetting> answered;
    for (const DriveFound& f : outcome.found)
        if (std::find(answered.begin(), answered.end(), f.setting) == answered.end())
            answered.push_back(f.setting);
    if (answered.empty())
        answered.push_back(plan.fallback);
    tries.clear();
    // At a setting from the first pass, the addresses already tried there are left out. At a
    // fallback setting outside the pass, all 247 are tried. Findings and try counts of both passes
    // add up in one outcome.
    for (const SearchSetting& s : answered) {
        const bool in_pass =
            std::find(plan.settings.begin(), plan.settings.end(), s) != plan.settings.end();
        for (int a = 1; a <= max_address; ++a)
            if (!in_pass ||
                std::find(plan.addresses.begin(), plan.addresses.end(), a) == plan.addresses.end())
                tries.push_back({s, a});
    }
    run_tries(plan.port, tries, outcome);
    return outcome;
}

SearchOutcome DriveSearch::run_all_addresses(const QString& port,
                                             const std::vector<SearchSetting>& settings,
                                             const std::vector<int>& skip) {
    const ClientSettingsGuard restore(client_);
    SearchOutcome outcome;
    std::vector<Try> tries;
    for (const SearchSetting& s : settings)
        for (int a = 1; a <= max_address; ++a)
            if (std::find(skip.begin(), skip.end(), a) == skip.end())
                tries.push_back({s, a});
    run_tries(port, tries, outcome);
    return outcome;
}

// Tries are assumed grouped by setting. Each change of setting reconnects the line, with the try's
// address as unit. Progress is sent before each try with the count done so far, and once more at
// the end with done equal to total. A cancelled run skips that last report and keeps what it
// found.
void DriveSearch::run_tries(const QString& port, const std::vector<Try>& tries,
                            SearchOutcome& outcome) {
    std::optional<SearchSetting> open_at;
    int done = 0;
    for (const Try& t : tries) {
        if (callbacks_.cancelled()) {
            outcome.cancelled = true;
            return;
        }
        callbacks_.progress({done, int(tries.size()), t.setting, t.address});
        if (open_at != t.setting) {
            const TryTimeouts timeouts = try_timeouts(t.setting, drive_margin_ms_);
            LineSettings line;
            line.port = port;
            line.baud = t.setting.baud;
            line.parity = t.setting.parity;
            line.stop_bits = t.setting.stop_bits;
            line.response_timeout_ms = timeouts.reply_ms;
            line.byte_timeout_ms = timeouts.byte_ms;
            line.unit = quint8(t.address);
            client_.Connect(line);
            open_at = t.setting;
        }
        ++done;
        ++outcome.tries;
        if (const std::optional<DriveFound> found = try_once(port, t)) {
            outcome.found.push_back(*found);
            callbacks_.found(*found);
        }
    }
    if (!tries.empty())
        callbacks_.progress({done, done, tries.back().setting, tries.back().address});
}

std::optional<DriveFound> DriveSearch::try_once(const QString& port, const Try& attempt) {
    // Points the open line at this try's address without reopening it.
    client_.ChangeUnit(quint8(attempt.address));
    // Whatever came in since the last try answers nothing we are about to ask.
    client_.Flush();
    std::optional<DriveFound> first = ask(port, attempt);
    if (!first || first->is_drive())
        return first;
    // Something answered, but not as a drive does. A reply to an earlier try that came late,
    // or noise, looks just the same: let the line go quiet for as long as a reply can take,
    // drop what came, and list only what answers again.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(try_timeouts(attempt.setting, drive_margin_ms_).reply_ms));
    client_.Flush();
    return ask(port, attempt);
}

// Waits 3.5 characters so the next request follows the inter-frame silence. At 9600 bit/s with
// 10-bit characters this is ceil(70000/19200) = 4 ms.
void DriveSearch::pause_after_reply(const SearchSetting& setting) const {
    const int bit_ms = character_bits(setting) * 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(
        ceil_div(inter_frame_half_characters * bit_ms, 2 * setting.baud)));
}

// Silence gives no finding. Any other answer to the status read gives a finding with its cause and
// no PD values. After a good status read, a failure reading PD00..PD02 only adds a cause. The
// scope guard pauses after that second exchange whether it succeeds, fails or throws.
std::optional<DriveFound> DriveSearch::ask(const QString& port, const Try& attempt) {
    DriveFound found{port, attempt.setting, attempt.address, std::nullopt, {}};
    try {
        client_.ReadHoldingRegisters(drive_register::status, 1);
    } catch (const ModbusError& e) {
        const std::optional<QString> cause = answer_cause(e);
        if (!cause)
            return std::nullopt;
        found.cause = *cause;
        pause_after_reply(attempt.setting);
        return found;
    }
    pause_after_reply(attempt.setting);
    const auto pause = qScopeGuard([&] { pause_after_reply(attempt.setting); });
    try {
        const std::vector<int> pd = client_.ReadHoldingRegisters(drive_register::comm_params,
                                                                 drive_register::comm_param_count);
        found.pd = {quint16(pd.at(0)), quint16(pd.at(1)), quint16(pd.at(2))};
    } catch (const ModbusError& e) {
        const std::optional<QString> cause = answer_cause(e);
        found.cause = QStringLiteral("PD00–PD02 не прочитаны: ") +
                      cause.value_or(QStringLiteral("нет ответа"));
    }
    return found;
}

SearchSetting panel_setting(int baud, const QString& parity, const QString& stop_bits) {
    return {baud, parity_from_panel_text(parity), stop_bits_from_panel_text(stop_bits)};
}
