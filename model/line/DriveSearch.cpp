#include "DriveSearch.h"

#include "modbus/PortAddress.h"
#include "model/line/DriveRegisters.h"
#include "model/line/ParamExchange.h"
#include "model/line/SeriesLine.h"

#include <QLocale>
#include <QScopeGuard>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// The speeds met most often in the field come first; a series' speeds not named here follow
// 38400 in the series' order.
constexpr int common_speeds_first[] = {9600, 19200, 57600, 38400};

// Every speed the series' speed parameter selects, the most common first.
std::vector<int> search_speeds(const SeriesComm& comm) {
    std::vector<int> speeds;
    for (const int baud : common_speeds_first)
        if (comm.bauds.contains(baud))
            speeds.push_back(baud);
    const qsizetype rest = qsizetype(speeds.size());
    for (const int baud : comm.bauds)
        if (std::find(speeds.begin(), speeds.end(), baud) == speeds.end())
            speeds.push_back(baud);
    // The slower ones, fastest first, as drives are set faster rather than slower.
    std::stable_sort(speeds.begin() + rest, speeds.end(), std::greater<int>());
    return speeds;
}

// Each format the series' format parameter selects, in its order.
std::vector<SearchSetting> with_formats(int baud, const SeriesComm& comm) {
    std::vector<SearchSetting> settings;
    for (const SeriesComm::Format& format : comm.formats)
        settings.push_back({baud, serial_parity(format.parity), serial_stop_bits(format.stop_bits)});
    return settings;
}

constexpr int max_address = 247;

// Until a reply's first character is in: the 8-character read request, the 3.5 characters of
// silence a drive keeps before it answers, and the character itself; in half characters.
constexpr int half_characters_to_reply = 2 * 8 + 7 + 2;
// Characters of a reply may come in bursts from a USB adapter.
constexpr int byte_gap_characters = 3;
constexpr int byte_margin_ms = 5;
// The silence between frames: 3.5 characters.
constexpr int inter_frame_half_characters = 7;

int character_bits(const SearchSetting& s) {
    return 1 + 8 + (s.parity == SerialParity::None ? 0 : 1) +
           (s.stop_bits == SerialStopBits::Two ? 2 : 1);
}

int ceil_div(int a, int b) {
    return (a + b - 1) / b;
}

// The line's own time for one try that meets silence, in microseconds: the request, the
// drive's silence and a reply's first character.
qint64 line_floor_us(const SearchSetting& s) {
    return qint64(half_characters_to_reply) * character_bits(s) * 1'000'000 / (2 * s.baud);
}

// The client's settings as the search found them; put back when it ends, the line closed.
class ClientSettingsGuard {
public:
    explicit ClientSettingsGuard(ModbusClient& client)
        : client_(client), settings_(client.settings()) {}
    ~ClientSettingsGuard() { client_.Configure(settings_); }
    ClientSettingsGuard(const ClientSettingsGuard&) = delete;
    ClientSettingsGuard& operator=(const ClientSettingsGuard&) = delete;

private:
    ModbusClient& client_;
    LineSettings settings_;
};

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

std::optional<QString> answer_cause(const ModbusError& e) {
    using Kind = ModbusError::Kind;
    switch (e.kind()) {
    case Kind::Timeout:
        return std::nullopt;
    case Kind::ExceptionReply:
        // A gateway's own answers for a drive that is not there: path unavailable, target
        // failed to respond.
        if (e.exception_code() == 10 || e.exception_code() == 11)
            return std::nullopt;
        return QStringLiteral("ответ-исключение %1").arg(e.exception_code());
    case Kind::BadReply:
        return QStringLiteral("повреждённый ответ");
    case Kind::WrongUnit:
        return QStringLiteral("ответ с другим адресом");
    case Kind::PortOpen:
    case Kind::NotConnected:
    case Kind::LineError:
    case Kind::InvalidRequest:
        break;
    }
    throw e;
}

std::vector<SearchSetting> all_search_settings(const SeriesComm& comm) {
    std::vector<SearchSetting> settings;
    for (const int baud : search_speeds(comm))
        for (const SearchSetting& s : with_formats(baud, comm))
            settings.push_back(s);
    return settings;
}

std::vector<SearchSetting> full_search_settings(bool with_115200, const SeriesComm& comm) {
    std::vector<SearchSetting> settings;
    const auto add = [&settings](const SearchSetting& s) {
        if (std::find(settings.begin(), settings.end(), s) == settings.end())
            settings.push_back(s);
    };
    for (const int baud : {9600, 19200})
        for (const SerialParity parity : {SerialParity::None, SerialParity::Even})
            add({baud, parity, SerialStopBits::One});
    std::vector<int> speeds = search_speeds(comm);
    if (with_115200 && std::find(speeds.begin(), speeds.end(), 115200) == speeds.end())
        speeds.insert(std::find_if(speeds.begin(), speeds.end(),
                                   [](int b) {
                                       return std::find(std::begin(common_speeds_first),
                                                        std::end(common_speeds_first),
                                                        b) == std::end(common_speeds_first);
                                   }),
                      115200);
    for (const int baud : speeds)
        for (const SearchSetting& s : with_formats(baud, comm))
            add(s);
    return settings;
}

std::vector<int> all_drive_addresses() {
    std::vector<int> addresses(max_address);
    for (int a = 1; a <= max_address; ++a)
        addresses[std::size_t(a - 1)] = a;
    return addresses;
}

std::vector<SearchSetting> pass_settings(const QString& port, const SeriesComm& comm) {
    if (is_network_port(port))
        return {SearchSetting{}};
    return all_search_settings(comm);
}

SearchPlan full_search_plan(const QString& port, int panel_address, bool with_115200,
                            const SeriesComm& comm) {
    SearchPlan plan;
    plan.port = port;
    plan.stop_at_first_drive = true;
    // Through a gateway only the address is unknown; the settings are the gateway's.
    plan.settings =
        is_network_port(port) ? pass_settings(port, comm) : full_search_settings(with_115200, comm);
    plan.addresses = pass_addresses(panel_address);
    for (const int a : all_drive_addresses())
        if (std::find(plan.addresses.begin(), plan.addresses.end(), a) == plan.addresses.end())
            plan.addresses.push_back(a);
    return plan;
}

QString setting_text(const SearchSetting& setting) {
    return QStringLiteral("%1 бит/с, %2, %3")
        .arg(setting.baud)
        .arg(parity_panel_text(setting.parity), stop_bits_panel_text(setting.stop_bits));
}

TryTimeouts try_timeouts(const SearchSetting& setting, int drive_margin_ms) {
    const int bit_ms = character_bits(setting) * 1000; // per character, times the speed
    return {ceil_div(half_characters_to_reply * bit_ms, 2 * setting.baud) + drive_margin_ms,
            ceil_div(byte_gap_characters * bit_ms, setting.baud) + byte_margin_ms};
}

QString found_text(const DriveFound& found) {
    QString text = is_network_port(found.port)
                       ? QStringLiteral("%1, адрес %2").arg(found.port).arg(found.address)
                       : QStringLiteral("%1, %2, адрес %3")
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

std::vector<int> pass_addresses(int panel_address) {
    std::vector<int> addresses;
    for (const int a : {panel_address, 1})
        if (a >= 1 && a <= max_address &&
            std::find(addresses.begin(), addresses.end(), a) == addresses.end())
            addresses.push_back(a);
    return addresses;
}

namespace {

// Where a plan's sweep of all addresses goes: every setting where something answered, a line
// whose drives were set alike; with no answer at all, the settings the engineer believes in.
std::vector<SearchSetting> sweep_settings(const SearchPlan& plan,
                                          const std::vector<DriveFound>& found) {
    std::vector<SearchSetting> settings;
    for (const DriveFound& f : found)
        if (std::find(settings.begin(), settings.end(), f.setting) == settings.end())
            settings.push_back(f.setting);
    if (settings.empty())
        settings.push_back(plan.fallback);
    return settings;
}

// "Проверены скорости 9600, 19200 бит/с; форматы Non, 2 стоп бита; Even, 1 стоп бит; адреса
// 1, 7", or through a gateway "Проверены адреса 1, 7".
QString checked_text(const std::vector<SearchSetting>& settings, const std::vector<int>& addresses,
                     bool network) {
    if (network)
        return QStringLiteral("Проверены адреса %1").arg(addresses_text(addresses));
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
    return QStringLiteral("Проверены скорости %1 бит/с; форматы %2; адреса %3")
        .arg(speeds.join(QStringLiteral(", ")), formats.join(QStringLiteral("; ")),
             addresses_text(addresses));
}

} // namespace

QString tried_text(const std::vector<SearchSetting>& settings, const std::vector<int>& addresses) {
    return QStringLiteral("%1. Попыток: %2.")
        .arg(checked_text(settings, addresses, false))
        .arg(settings.size() * addresses.size());
}

QString network_tried_text(const std::vector<int>& addresses) {
    return QStringLiteral("%1. Попыток: %2.")
        .arg(checked_text({}, addresses, true))
        .arg(addresses.size());
}

QString search_tried_text(const SearchPlan& plan, const SearchOutcome& outcome) {
    const bool network = is_network_port(plan.port);
    QString text;
    if (!plan.all_addresses)
        text = checked_text(plan.settings, plan.addresses, network);
    else if (network)
        text = checked_text({}, all_drive_addresses(), true);
    else {
        QStringList at;
        for (const SearchSetting& s : sweep_settings(plan, outcome.found))
            at << setting_text(s);
        text = checked_text(plan.settings, plan.addresses, false) +
               QStringLiteral("; затем адреса 1–247 при %1").arg(at.join(QStringLiteral("; ")));
    }
    return QStringLiteral("%1. Попыток: %2.").arg(text).arg(outcome.tries);
}

QString sweep_time_text(const SearchOutcome& outcome) {
    const QLocale locale;
    QString text = QStringLiteral("Попыток: %1 за %2 с")
                       .arg(outcome.tries)
                       .arg(locale.toString(double(outcome.elapsed_ms) / 1000.0, 'f', 1));
    if (outcome.floor_ms > 0)
        text += QStringLiteral("; предел линии для них %1 с")
                    .arg(locale.toString(outcome.floor_ms / 1000.0, 'f', 1));
    return text + u'.';
}

QString time_left_text(qint64 ms) {
    const qint64 seconds = (ms + 999) / 1000;
    if (seconds < 60)
        return QStringLiteral("≈ %1 с").arg(seconds);
    return QStringLiteral("≈ %1 мин %2 с").arg(seconds / 60).arg(seconds % 60);
}

bool SearchOutcome::any_drive() const {
    return std::any_of(found.begin(), found.end(),
                       [](const DriveFound& f) { return f.is_drive(); });
}

DriveSearch::DriveSearch(ModbusClient& client, SearchCallbacks callbacks, int drive_margin_ms)
    : client_(client), callbacks_(std::move(callbacks)), drive_margin_ms_(drive_margin_ms),
      comm_registers_{drive_register::comm_params, drive_register::comm_params + 1,
                      drive_register::comm_params + 2},
      comm_codes_(QStringLiteral("PD00–PD02")) {}

void DriveSearch::read_comm_of(const DriveSeries& series) {
    const QStringList codes = series.comm.codes();
    for (std::size_t i = 0; i < comm_registers_.size(); ++i)
        if (const ParamDef* def = series.find(codes.at(qsizetype(i))))
            comm_registers_[i] = def->address;
    comm_codes_ = comm_codes_text(series.comm);
}

SearchOutcome DriveSearch::run(const SearchPlan& plan) {
    const ClientSettingsGuard restore(client_);
    SearchOutcome outcome;
    std::vector<Try> tries;
    for (const SearchSetting& s : plan.settings)
        for (const int a : plan.addresses)
            tries.push_back({s, a});
    tries.erase(tries.begin(), tries.begin() + std::clamp<std::ptrdiff_t>(
                                                   plan.start_at, 0, std::ptrdiff_t(tries.size())));
    run_tries(plan.port, tries, outcome, plan.stop_at_first_drive);
    if (!plan.all_addresses || outcome.cancelled)
        return outcome;

    tries.clear();
    for (const SearchSetting& s : sweep_settings(plan, outcome.found)) {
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

TryTimeouts DriveSearch::timeouts_for(const QString& port, const SearchSetting& setting) const {
    if (is_network_port(port))
        return {network_try_timeout_ms, network_try_timeout_ms};
    return try_timeouts(setting, drive_margin_ms_);
}

int DriveSearch::late_watch_ms(const QString& port) const {
    return is_network_port(port) ? network_late_reply_ms : late_reply_ms;
}

void DriveSearch::open_line(const QString& port, const SearchSetting& setting, int unit,
                            const TryTimeouts& timeouts) {
    LineSettings line;
    line.port = port;
    line.baud = setting.baud;
    line.parity = setting.parity;
    line.stop_bits = setting.stop_bits;
    line.response_timeout_ms = timeouts.reply_ms;
    line.byte_timeout_ms = timeouts.byte_ms;
    line.unit = quint8(unit);
    line.frame_gap_ms = client_.settings().frame_gap_ms; // a slow converter stays slow
    client_.Connect(line);
}

void DriveSearch::run_tries(const QString& port, const std::vector<Try>& tries,
                            SearchOutcome& outcome, bool stop_at_first_drive) {
    const bool network = is_network_port(port);
    network_ = network;
    suspects_.clear();
    late_input_ = false;
    // What is left to wait if nothing answers, from each try on: the tries, and the watch for
    // a late reply after the last try at each setting.
    std::vector<qint64> left(tries.size() + 1, 0);
    for (std::size_t i = tries.size(); i-- > 0;) {
        const bool last_at_setting =
            i + 1 == tries.size() || tries[i + 1].setting != tries[i].setting;
        left[i] = left[i + 1] + timeouts_for(port, tries[i].setting).reply_ms +
                  (last_at_setting ? late_watch_ms(port) : 0);
    }
    const auto started = std::chrono::steady_clock::now();
    const auto account = qScopeGuard([&] {
        outcome.elapsed_ms += std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count();
    });
    // Lists what answered; true when the search ends there.
    const auto take = [&](const std::optional<DriveFound>& found) {
        if (!found)
            return false;
        outcome.found.push_back(*found);
        callbacks_.found(*found);
        return found->is_drive() && stop_at_first_drive;
    };
    // After the last try at a setting: a reply that comes within the watch answers one of the
    // tries just made, which are asked again before the line moves on.
    const auto watch = [&](const SearchSetting& setting) {
        if (suspects_.empty() || !take_late_input(std::chrono::milliseconds(late_watch_ms(port))))
            return false;
        return take(ask_suspects_again(port, setting));
    };

    std::optional<SearchSetting> open_at;
    int done = 0;
    for (const Try& t : tries) {
        if (callbacks_.cancelled()) {
            outcome.cancelled = true;
            return;
        }
        if (open_at && open_at != t.setting && watch(*open_at))
            break;
        callbacks_.progress(
            {done, int(tries.size()), left[std::size_t(done)], t.setting, t.address});
        if (open_at != t.setting) {
            open_line(port, t.setting, t.address, timeouts_for(port, t.setting));
            open_at = t.setting;
            suspects_.clear();
        }
        ++done;
        ++outcome.tries;
        if (!network)
            outcome.floor_ms += double(line_floor_us(t.setting)) / 1000.0;
        late_input_ = false;
        late_unit_ = -1;
        const std::optional<DriveFound> found = try_once(port, t);
        if (take(found))
            break;
        if (late_input_ && take(ask_suspects_again(port, t.setting)))
            break;
        if (!found) {
            suspects_.push_back(t);
            // A reply later than a few tries is no reply: the drive would not have kept the
            // line quiet for the requests in between.
            if (suspects_.size() > 4)
                suspects_.erase(suspects_.begin());
        }
    }
    if (open_at && !outcome.cancelled && !(stop_at_first_drive && outcome.any_drive()))
        watch(*open_at);
    if (!tries.empty())
        // Out of all the tries planned: a search that stopped at a drive has not gone through
        // them all.
        callbacks_.progress({done, int(tries.size()), left[std::size_t(done)],
                             tries[std::size_t(done - 1)].setting,
                             tries[std::size_t(done - 1)].address});
}

std::optional<DriveFound> DriveSearch::try_once(const QString& port, const Try& attempt) {
    client_.ChangeUnit(quint8(attempt.address));
    // Whatever came in since the last try answers nothing we are about to ask; it may be a
    // late reply to an earlier try.
    take_late_input(std::chrono::milliseconds(0));
    client_.Flush();
    std::optional<DriveFound> first = ask(port, attempt);
    if (!first || first->is_drive())
        return first;
    // Something answered, but not as a drive does. A reply to an earlier try that came late,
    // or noise, looks just the same: let the line go quiet for as long as a reply can take,
    // drop what came, and list only what answers again.
    late_input_ = true;
    // Cancelled meanwhile: no further try goes out.
    const auto quiet_until =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(client_.settings().response_timeout_ms);
    while (std::chrono::steady_clock::now() < quiet_until) {
        if (callbacks_.cancelled())
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    client_.Flush();
    return ask(port, attempt);
}

std::optional<DriveFound> DriveSearch::ask_suspects_again(const QString& port,
                                                          const SearchSetting& setting) {
    std::vector<Try> suspects;
    suspects.swap(suspects_);
    late_input_ = false;
    if (suspects.empty())
        return std::nullopt;
    // The wait of a normal request on this line, as a connect makes it.
    const int usual_ms = panel_line_settings(port, 1, setting.baud, {}, {}).response_timeout_ms;
    // The late reply has begun to come in: the rest of it must not be taken for the answer
    // to the first question asked again.
    drain(port, setting, usual_ms);
    open_line(port, setting, suspects.back().address,
              {usual_ms, timeouts_for(port, setting).byte_ms});
    drain(port, setting, usual_ms);
    // The latest first, the one the late bytes name before all.
    std::reverse(suspects.begin(), suspects.end());
    std::stable_partition(suspects.begin(), suspects.end(),
                          [named = late_unit_](const Try& t) { return t.address == named; });
    std::optional<DriveFound> found;
    for (auto s = suspects.begin(); s != suspects.end() && !found; ++s) {
        if (callbacks_.cancelled())
            break;
        found = try_once(port, *s);
    }
    open_line(port, setting, suspects.front().address, timeouts_for(port, setting));
    late_input_ = false;
    late_unit_ = -1;
    return found;
}

bool DriveSearch::take_late_input(std::chrono::milliseconds wait) {
    const std::optional<int> unit = client_.TakeLateReply(wait);
    if (!unit)
        return false;
    late_input_ = true;
    late_unit_ = *unit;
    return true;
}

void DriveSearch::drain(const QString& port, const SearchSetting& setting, int at_most_ms) {
    // Quiet for as long as the gap that ends a reply; noise that never stops is left to the
    // questions that follow.
    const auto quiet = std::chrono::milliseconds(timeouts_for(port, setting).byte_ms);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(at_most_ms);
    do
        client_.Flush();
    while (client_.TakeLateReply(quiet) && std::chrono::steady_clock::now() < give_up);
}

void DriveSearch::pause_after_reply(const SearchSetting& setting) const {
    if (network_)
        return;
    const int bit_ms = character_bits(setting) * 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(
        ceil_div(inter_frame_half_characters * bit_ms, 2 * setting.baud)));
}

std::optional<DriveFound> DriveSearch::ask(const QString& port, const Try& attempt) {
    DriveFound found{port, attempt.setting, attempt.address, std::nullopt, {}};
    try {
        client_.ReadHoldingRegisters(drive_register::search_probe, 1);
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
        const std::array<int, 3>& at = comm_registers_;
        std::array<quint16, 3> pd{};
        if (at[1] == at[0] + 1 && at[2] == at[0] + 2) {
            const std::vector<int> values = client_.ReadHoldingRegisters(at[0], 3);
            for (std::size_t i = 0; i < pd.size(); ++i)
                pd[i] = quint16(values.at(i));
        } else {
            for (std::size_t i = 0; i < pd.size(); ++i) {
                if (i > 0)
                    pause_after_reply(attempt.setting);
                pd[i] = quint16(client_.ReadHoldingRegisters(at[i], 1).at(0));
            }
        }
        found.pd = pd;
    } catch (const ModbusError& e) {
        const std::optional<QString> cause = answer_cause(e);
        found.cause = comm_codes_ + QStringLiteral(" не прочитаны: ") +
                      cause.value_or(QStringLiteral("нет ответа"));
    }
    return found;
}

SearchSetting panel_setting(int baud, const QString& parity, const QString& stop_bits) {
    return {baud, parity_from_panel_text(parity), stop_bits_from_panel_text(stop_bits)};
}
