#pragma once

#include "modbus/ModbusClient.h"
#include "model/line/ParamExchange.h"
#include "model/series/SeriesCatalog.h"

#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <vector>

// One set of line settings a search tries.
struct SearchSetting {
    int baud = 9600;
    SerialParity parity = SerialParity::None;
    SerialStopBits stop_bits = SerialStopBits::One;
    bool operator==(const SearchSetting&) const = default;
};

// Every speed the series' speed parameter selects, the common ones first, each with the formats
// its format parameter selects in that parameter's order (for QMR: no parity two stop bits,
// even, odd, no parity one stop bit).
std::vector<SearchSetting> all_search_settings(const SeriesComm& comm = qmr_series().comm);

// The full search's order: 9600 and 19200 bit/s with no parity or even parity and one stop bit
// first, as most drives in the field are set, then their other formats, then every other speed
// the series selects (and 115200 if `with_115200`, as the panel offers it) with its formats.
std::vector<SearchSetting> full_search_settings(bool with_115200,
                                                const SeriesComm& comm = qmr_series().comm);

// Addresses 1..247.
std::vector<int> all_drive_addresses();

// How long one try waits for a reply through a network gateway, whose serial side is set on
// the gateway: all 247 addresses within a minute against drives that do not answer.
inline constexpr int network_try_timeout_ms = 200;

// "9600 бит/с, Even, 1 стоп бит"
QString setting_text(const SearchSetting& setting);

// What an answer that is no proper reply says about the device behind it: "повреждённый
// ответ", "ответ с другим адресом", "ответ-исключение N"; nothing for silence, also when a
// gateway answers for a drive that is not there (exceptions 10 and 11). A port that fails is no
// answer at all: the error is thrown on.
std::optional<QString> answer_cause(const ModbusError& e);

// Time a drive and its USB adapter may take beyond the line's own time before a reply's first
// character shows up. Every try that meets silence waits this long on top of the line's time.
inline constexpr int default_drive_margin_ms = 20;

// How late a reply may come after a try has given up on it and still find the drive: a drive's
// own reply delay (PD03, up to 20 ms) and a USB adapter's (up to 16 ms), beyond the margin.
// A try does not wait for it: the search watches for what comes in later and asks that try
// again with a normal request's wait.
inline constexpr int late_reply_ms = 40;
// The same through a network gateway: a drive behind it answering in 400 ms.
inline constexpr int network_late_reply_ms = 500;

// How long one try waits, in milliseconds: for the first character of a reply (the request,
// the silence the drive keeps before answering, one character, and the drive's margin), and
// then between two characters of the reply.
struct TryTimeouts {
    int reply_ms = 0;
    int byte_ms = 0;
};
TryTimeouts try_timeouts(const SearchSetting& setting,
                         int drive_margin_ms = default_drive_margin_ms);

// Something that answered at one setting and address.
struct DriveFound {
    QString port;
    SearchSetting setting;
    int address = 0;
    // PD00..PD02 as the drive holds them, read back to confirm.
    std::optional<std::array<quint16, 3>> pd;
    // Empty for a drive that answered as a QMR drive does; otherwise what came back instead
    // ("повреждённый ответ", "ответ с другим адресом", "ответ-исключение 2", ...).
    QString cause;

    bool is_drive() const { return cause.isEmpty(); }
};

// "/dev/ttyUSB0, 9600 бит/с, Even, 1 стоп бит, адрес 7, PD00=5 PD01=1 PD02=7"
QString found_text(const DriveFound& found);

struct SearchProgress {
    int done = 0; // tries made so far in this run
    int total = 0;
    // Time the remaining tries take if nothing answers them, in milliseconds.
    qint64 left_ms = 0;
    SearchSetting setting; // of the try about to be made
    int address = 0;
};

// Called on the searching thread.
struct SearchCallbacks {
    std::function<bool()> cancelled = [] { return false; };
    std::function<void(const SearchProgress&)> progress = [](const SearchProgress&) {};
    std::function<void(const DriveFound&)> found = [](const DriveFound&) {};
};

struct SearchPlan {
    QString port;
    std::vector<SearchSetting> settings = all_search_settings(); // in this order
    std::vector<int> addresses{1};                               // at every setting, in this order
    // After the pass, addresses 1..247 at every setting where something answered, or at
    // `fallback` when nothing did.
    bool all_addresses = false;
    SearchSetting fallback;
    // End at the first drive found rather than trying everything planned.
    bool stop_at_first_drive = false;
    // Tries of the pass already made by an earlier run, skipped: a search that stopped at a
    // drive goes on from there.
    int start_at = 0;
};

// The settings a pass tries on `port`: all_search_settings(), or through a network gateway
// one placeholder, since the gateway's serial side is set on the gateway.
std::vector<SearchSetting> pass_settings(const QString& port,
                                         const SeriesComm& comm = qmr_series().comm);

// The full search of one port: on a serial port every setting of full_search_settings() with
// every address, the panel's address first; through a network gateway addresses 1..247 only.
SearchPlan full_search_plan(const QString& port, int panel_address, bool with_115200,
                            const SeriesComm& comm = qmr_series().comm);

// The addresses a pass tries: the panel's first, then 1.
std::vector<int> pass_addresses(int panel_address);

// "ПЧ не найден"'s account of what was tried.
QString tried_text(const std::vector<SearchSetting>& settings, const std::vector<int>& addresses);

// The same for a search through a network gateway, which tries addresses only.
QString network_tried_text(const std::vector<int>& addresses);

struct SearchOutcome;
// What a run of `plan` tried, every address named: the pass's settings and addresses, then the
// addresses swept where something answered (or at the plan's fallback), and the tries made.
QString search_tried_text(const SearchPlan& plan, const SearchOutcome& outcome);

// "Попыток: 9880 за 312,4 с; предел линии для них 101,2 с."
QString sweep_time_text(const SearchOutcome& outcome);

// The time a search has left: "≈ 3 мин 20 с", "≈ 40 с".
QString time_left_text(qint64 ms);

struct SearchOutcome {
    std::vector<DriveFound> found;
    int tries = 0;
    bool cancelled = false;
    // Time the tries took, and the line's own time for them: each request, the drive's
    // silence before replying and a reply's first character, nothing waited beyond.
    qint64 elapsed_ms = 0;
    double floor_ms = 0;

    bool any_drive() const;
};

// Looks for drives on one port by trying line settings and addresses with a read of the
// status register. Blocks the calling thread; checks for cancel between tries. Leaves the
// client's line closed and its settings as it found them. A port that cannot be opened or
// fails while in use throws ModbusError.
class DriveSearch {
public:
    DriveSearch(ModbusClient& client, SearchCallbacks callbacks,
                int drive_margin_ms = default_drive_margin_ms);

    SearchOutcome run(const SearchPlan& plan);
    // A drive found is asked for the speed, format and address parameters of `series` (by
    // default those the shipped series keep at 0xFD00..0xFD02).
    void read_comm_of(const DriveSeries& series);
    // Addresses 1..247 except `skip`, at each of `settings`.
    SearchOutcome run_all_addresses(const QString& port, const std::vector<SearchSetting>& settings,
                                    const std::vector<int>& skip);

private:
    struct Try {
        SearchSetting setting;
        int address = 0;
    };
    void run_tries(const QString& port, const std::vector<Try>& tries, SearchOutcome& outcome,
                   bool stop_at_first_drive = false);
    TryTimeouts timeouts_for(const QString& port, const SearchSetting& setting) const;
    // How long the line stays watched for a late reply once the tries at a setting are done.
    int late_watch_ms(const QString& port) const;
    void open_line(const QString& port, const SearchSetting& setting, int unit,
                   const TryTimeouts& timeouts);
    std::optional<DriveFound> try_once(const QString& port, const Try& attempt);
    // Something came in that may be a late reply to one of `suspects_`: asks them again, the
    // one at the address it came from first, then the latest first, each with a normal
    // request's wait, until one answers. Leaves the line open at `setting` with the tries' own
    // wait.
    std::optional<DriveFound> ask_suspects_again(const QString& port, const SearchSetting& setting);
    // Takes what came in unasked, waiting up to `wait`; notes it as a late reply.
    bool take_late_input(std::chrono::milliseconds wait);
    std::optional<DriveFound> ask(const QString& port, const Try& attempt);
    // Drops what comes in until the line has been quiet for the gap that ends a reply, for at
    // most `at_most_ms`.
    void drain(const QString& port, const SearchSetting& setting, int at_most_ms);
    // Keeps the silence a drive needs between a reply and the next request.
    void pause_after_reply(const SearchSetting& setting) const;

    ModbusClient& client_;
    SearchCallbacks callbacks_;
    bool network_ = false; // the port is a gateway's: no serial line of ours to keep quiet
    // The latest tries at the open setting that met silence: a late reply may still answer one.
    std::vector<Try> suspects_;
    // A try saw something come in that answered none of its own request, and the address the
    // bytes that came in name (-1: none seen).
    bool late_input_ = false;
    int late_unit_ = -1;
    int drive_margin_ms_;
    std::array<int, 3> comm_registers_; // speed, format, address
    QString comm_codes_;                // for the engineer, when they cannot be read
};

// The setting the connection panel's texts select, read as a connect reads them.
SearchSetting panel_setting(int baud, const QString& parity, const QString& stop_bits);
