// The drive search against the simulated drive: where it finds a drive, what it lists besides
// drives, cancel, and the line it leaves behind.
#include "model/line/DriveSearch.h"
#include "model/line/ParamExchange.h"
#include "sim/DriveSim.h"
#include "tests/QmrLineTables.h"

#include <QtTest>

#include <atomic>

Q_DECLARE_METATYPE(SimLine)
Q_DECLARE_METATYPE(DriveSim::Fault)
Q_DECLARE_METATYPE(DriveSim::Transport)

namespace {

constexpr int status_register = 0x3000;
constexpr int PD00 = 0xFD00;

SearchSetting setting_of(const SimLine& line) {
    return {line.baud,
            line.parity == 'E'   ? SerialParity::Even
            : line.parity == 'O' ? SerialParity::Odd
                                 : SerialParity::None,
            line.stop_bits == 2 ? SerialStopBits::Two : SerialStopBits::One};
}

// The speeds of the whole pass with every format; the slow speeds cost most of its time.
std::vector<SearchSetting> settings_at(std::initializer_list<int> speeds) {
    std::vector<SearchSetting> out;
    for (const SearchSetting& s : all_search_settings())
        if (std::find(speeds.begin(), speeds.end(), s.baud) != speeds.end())
            out.push_back(s);
    return out;
}

} // namespace

class tst_drive_search : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;
    ModbusClient client;

    void start_sim(const SimLine& line, int address, bool paced = false,
                   std::vector<int> more_addresses = {}) {
        DriveSim::Options options;
        options.line = line;
        options.address = address;
        options.more_addresses = std::move(more_addresses);
        options.wire_time = paced;
        options.verbose = qEnvironmentVariableIsSet("SIM_VERBOSE");
        sim = std::make_unique<DriveSim>(options);
        sim->start();
    }

    SearchPlan plan_for(int panel_address) const {
        SearchPlan plan;
        plan.port = sim->port();
        plan.addresses = pass_addresses(panel_address);
        return plan;
    }

    // A normal connect after the search: the panel's settings, the 1.5 s time-out, a read.
    void verify_line_ready_for_connect(const SimLine& line, int address) {
        QVERIFY(!client.Connected());
        LineSettings settings = panel_line_settings(
            sim->port(), address, line.baud,
            line.parity == 'E'   ? QStringLiteral("Even")
            : line.parity == 'O' ? QStringLiteral("Odd")
                                 : QStringLiteral("Non"),
            line.stop_bits == 1 ? QStringLiteral("1 стоп бит") : QStringLiteral("2 стоп бита"));
        settings.response_timeout_ms = 1500;
        client.Connect(settings);
        QCOMPARE(client.ReadHoldingRegisters(PD00 + 2, 1), std::vector<int>{address});
    }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian)); }
    void cleanup() {
        client.Disconnect();
        sim.reset();
    }

    void settings_in_the_order_tried() {
        const std::vector<SearchSetting> settings = all_search_settings();
        QCOMPARE(settings.size(), 36u);
        const int speeds[] = {9600, 19200, 57600, 38400, 4800, 2400, 1200, 600, 300};
        for (std::size_t i = 0; i < settings.size(); ++i)
            QCOMPARE(settings[i].baud, speeds[i / 4]);
        // PD01's order: 8N2, 8E1, 8O1, 8N1.
        QCOMPARE(setting_text(settings[0]), "9600 бит/с, Non, 2 стоп бита");
        QCOMPARE(setting_text(settings[1]), "9600 бит/с, Even, 1 стоп бит");
        QCOMPARE(setting_text(settings[2]), "9600 бит/с, Odd, 1 стоп бит");
        QCOMPARE(setting_text(settings[3]), "9600 бит/с, Non, 1 стоп бит");
        QCOMPARE(pass_addresses(7), (std::vector<int>{7, 1}));
        QCOMPARE(pass_addresses(1), (std::vector<int>{1}));
        QCOMPARE(pass_addresses(249), (std::vector<int>{1})); // the panel allows 248 and 249
    }

    // A try waits for the request (8 characters), the drive's 3.5-character silence and the
    // reply's first character, plus 20 ms for the drive; then 3 characters plus 5 ms between
    // characters. Far below the normal 1.5 s, and longer at slower speeds.
    void try_timeouts_follow_the_line_speed_data() {
        QTest::addColumn<SimLine>("line");
        QTest::addColumn<int>("reply_ms");
        QTest::addColumn<int>("byte_ms");
        QTest::newRow("300 8N2") << SimLine{300, 'N', 2} << 459 + 20 << 110 + 5;
        QTest::newRow("300 8N1") << SimLine{300, 'N', 1} << 417 + 20 << 100 + 5;
        QTest::newRow("9600 8E1") << SimLine{9600, 'E', 1} << 15 + 20 << 4 + 5;
        QTest::newRow("57600 8N1") << SimLine{57600, 'N', 1} << 3 + 20 << 1 + 5;
    }
    void try_timeouts_follow_the_line_speed() {
        QFETCH(SimLine, line);
        QFETCH(int, reply_ms);
        QFETCH(int, byte_ms);
        const TryTimeouts t = try_timeouts(setting_of(line));
        QCOMPARE(t.reply_ms, reply_ms);
        QCOMPARE(t.byte_ms, byte_ms);
    }

    void finds_the_drive_where_it_is_data() {
        QTest::addColumn<SimLine>("line");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("panel_address");
        QTest::addColumn<bool>("all_addresses");
        QTest::addColumn<bool>("paced");
        QTest::newRow("9600 8N1 at 1") << SimLine{9600, 'N', 1} << 1 << 1 << false << false;
        QTest::newRow("19200 8E1 at the panel's 7")
            << SimLine{19200, 'E', 1} << 7 << 7 << false << false;
        QTest::newRow("57600 8N2 at 1, panel 7")
            << SimLine{57600, 'N', 2} << 1 << 7 << false << false;
        QTest::newRow("300 8O1 at 247, paced")
            << SimLine{300, 'O', 1} << 247 << 247 << false << true;
        QTest::newRow("38400 8O1 at 77, all addresses at the panel's settings")
            << SimLine{38400, 'O', 1} << 77 << 5 << true << false;
    }
    void finds_the_drive_where_it_is() {
        QFETCH(SimLine, line);
        QFETCH(int, address);
        QFETCH(int, panel_address);
        QFETCH(bool, all_addresses);
        QFETCH(bool, paced);
        start_sim(line, address, paced);
        SearchPlan plan = plan_for(panel_address);
        plan.all_addresses = all_addresses;
        plan.fallback = setting_of(line); // the panel's settings, right but for the address
        if (paced || all_addresses)
            plan.settings = settings_at({line.baud}); // the slow part of the pass elsewhere

        std::vector<DriveFound> reported;
        int last_done = -1;
        int last_total = 0;
        SearchCallbacks callbacks;
        callbacks.found = [&](const DriveFound& f) { reported.push_back(f); };
        callbacks.progress = [&](const SearchProgress& p) {
            QVERIFY(p.done >= last_done || p.total != last_total); // a new run starts again at 0
            last_done = p.done;
            last_total = p.total;
        };
        // Paced, the simulator sends each character of its reply when the line would have it:
        // a busy test machine can wake it later than the drive's 20 ms allow. The timeouts'
        // own figures are checked above; here the search must find the drive at all.
        const int margin_ms = paced ? 4 * default_drive_margin_ms : default_drive_margin_ms;
        const SearchOutcome outcome = DriveSearch(client, callbacks, margin_ms).run(plan);

        QVERIFY(!outcome.cancelled);
        QCOMPARE(outcome.found.size(), 1u);
        QCOMPARE(reported.size(), 1u);
        const DriveFound& found = outcome.found.front();
        QVERIFY2(found.is_drive(), qPrintable(found.cause));
        QCOMPARE(found.port, sim->port());
        QCOMPARE(found.setting, setting_of(line));
        QCOMPARE(found.address, address);
        QVERIFY(found.pd.has_value());
        QCOMPARE(baud_for_pd00((*found.pd)[0]), std::optional<int>(line.baud));
        const auto format = format_for_pd01((*found.pd)[1]);
        QVERIFY(format);
        QCOMPARE(format->parity, setting_of(line).parity);
        QCOMPARE(format->stop_bits, setting_of(line).stop_bits);
        QCOMPARE(int((*found.pd)[2]), address);
        QVERIFY(outcome.any_drive());
        QCOMPARE(last_done, last_total);

        // Each setting and address asked once; the drive heard only its own settings.
        const int pass = int(plan.settings.size() * plan.addresses.size());
        const int sweep = all_addresses ? 247 - int(plan.addresses.size()) : 0;
        QCOMPARE(outcome.tries, pass + sweep);
        verify_line_ready_for_connect(line, address);
    }

    // Three drives on one line: the pass finds the two at the panel's address and at 1, all
    // addresses the third; each with its own communication parameters.
    void several_drives_on_one_line() {
        const SimLine line{57600, 'N', 1};
        start_sim(line, 1, false, {7, 150});
        SearchPlan plan = plan_for(7);
        plan.settings = settings_at({57600});
        plan.all_addresses = true;
        const SearchOutcome outcome = DriveSearch(client, {}).run(plan);
        QCOMPARE(outcome.found.size(), 3u);
        const int in_order[] = {7, 1, 150};
        for (std::size_t i = 0; i < 3; ++i) {
            const DriveFound& f = outcome.found[i];
            QVERIFY2(f.is_drive(), qPrintable(f.cause));
            QCOMPARE(f.address, in_order[i]);
            QCOMPARE(f.setting, setting_of(line));
            QCOMPARE(int((*f.pd)[2]), in_order[i]);
        }
        verify_line_ready_for_connect(line, 150);
    }

    void nothing_answers() {
        start_sim({115200, 'N', 1}, 1); // a speed the drive cannot be set to
        SearchPlan plan = plan_for(5);
        const SearchOutcome outcome = DriveSearch(client, {}).run(plan);
        QVERIFY(outcome.found.empty());
        QVERIFY(!outcome.any_drive());
        QCOMPARE(outcome.tries, 72);
        QCOMPARE(sim->requests().size(), 72u);
        QCOMPARE(tried_text(plan.settings, plan.addresses),
                 "Проверены скорости 9600, 19200, 57600, 38400, 4800, 2400, 1200, 600, 300 "
                 "бит/с; форматы Non, 2 стоп бита; Even, 1 стоп бит; Odd, 1 стоп бит; Non, 1 "
                 "стоп бит; адреса 1, 5. Попыток: 72.");
        QVERIFY(!client.Connected());
    }

    // Whatever answers at a setting is listed with what it answered; a device that answers
    // the status but not the communication parameters too.
    void lists_what_answers_otherwise_data() {
        QTest::addColumn<DriveSim::Fault>("fault");
        QTest::addColumn<QString>("cause");
        QTest::newRow("damaged")
            << DriveSim::Fault{DriveSim::FaultAction::BadCrc, 3, status_register, 0, false, 0, 0}
            << "повреждённый ответ";
        QTest::newRow("exception")
            << DriveSim::Fault{DriveSim::FaultAction::Exception, 3, status_register, 0, false, 4, 0}
            << "ответ-исключение 4";
        QTest::newRow("no communication parameters")
            << DriveSim::Fault{DriveSim::FaultAction::Exception, 3, PD00, 0, false, 2, 0}
            << "PD00–PD02 не прочитаны: ответ-исключение 2";
    }
    void lists_what_answers_otherwise() {
        QFETCH(DriveSim::Fault, fault);
        QFETCH(QString, cause);
        start_sim({19200, 'E', 1}, 9);
        sim->add_fault(fault);
        SearchPlan plan = plan_for(9);
        plan.settings = settings_at({19200});
        const SearchOutcome outcome = DriveSearch(client, {}).run(plan);
        QCOMPARE(outcome.found.size(), 1u);
        const DriveFound& found = outcome.found.front();
        QCOMPARE(found.cause, cause);
        QVERIFY(!found.is_drive());
        QVERIFY(!outcome.any_drive());
        QCOMPARE(found.setting, setting_of({19200, 'E', 1}));
        QCOMPARE(found.address, 9);
        QVERIFY(found_text(found).endsWith(cause));
    }

    // The drive's first reply comes after the try has given up on it, while the next try (at
    // address 1) waits. It must not be listed as something answering there; the drive itself
    // has had its chance.
    void late_reply_is_not_taken_for_the_next_try() {
        const SimLine line{1200, 'N', 2}; // 8N2 is the first format tried
        start_sim(line, 5);
        const int timeout = try_timeouts(setting_of(line)).reply_ms;
        sim->add_fault(
            {DriveSim::FaultAction::LateReply, 3, status_register, 1, true, 0, timeout + 25});
        SearchPlan plan = plan_for(5);
        plan.settings = {setting_of(line)};
        const SearchOutcome outcome = DriveSearch(client, {}).run(plan);
        for (const DriveFound& f : outcome.found)
            QVERIFY2(f.address != 1, qPrintable(found_text(f)));
        QCOMPARE(sim->requests().front().unit, 5);
    }

    // A drive whose replies come up to 40 ms late (its own reply delay and a USB adapter's) is
    // found at every speed by the pass and by the full search: where it is the last address
    // tried at its setting (the watch before the line moves on) and where a further try
    // follows at the same setting (its reply comes in during that try). The simulator paces
    // its replies as a line would.
    void finds_a_drive_that_answers_late_data() {
        QTest::addColumn<SimLine>("line");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("delay_ms");
        QTest::addColumn<bool>("full");
        for (const int baud : {9600, 19200})
            for (const int delay : {0, 20, 40}) {
                const SimLine line{baud, 'E', 1};
                QTest::addRow("pass, %d 8E1 at 1, %d ms", baud, delay)
                    << line << 1 << delay << false;
                QTest::addRow("full, %d 8E1 at 7, %d ms", baud, delay)
                    << line << 7 << delay << true;
            }
    }
    void finds_a_drive_that_answers_late() {
        QFETCH(SimLine, line);
        QFETCH(int, address);
        QFETCH(int, delay_ms);
        QFETCH(bool, full);
        DriveSim::Options options;
        options.line = line;
        options.address = address;
        options.reply_delay_ms = delay_ms;
        options.wire_time = true;
        options.verbose = qEnvironmentVariableIsSet("SIM_VERBOSE");
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        SearchPlan plan;
        if (full) {
            plan = full_search_plan(sim->port(), 1, true);
            plan.addresses.resize(8); // 1..8: the drive has a further try after it
            plan.settings.resize(4);  // 9600 and 19200, no parity and even parity
        } else {
            plan = plan_for(7); // 7, then 1: the drive is the last try at each setting
            plan.settings = settings_at({9600, 19200});
        }
        const SearchOutcome outcome = DriveSearch(client, {}).run(plan);
        QCOMPARE(outcome.found.size(), 1u);
        const DriveFound& found = outcome.found.front();
        QVERIFY2(found.is_drive(), qPrintable(found_text(found)));
        QCOMPARE(found.setting, setting_of(line));
        QCOMPARE(found.address, address);
        QVERIFY(found.pd.has_value());
        QCOMPARE(int((*found.pd)[2]), address);
        verify_line_ready_for_connect(line, address);
    }

    void cancel_stops_between_tries() {
        start_sim({4800, 'N', 1}, 1);
        SearchPlan plan = plan_for(3);
        std::atomic<int> progress_calls = 0;
        SearchCallbacks callbacks;
        callbacks.progress = [&](const SearchProgress&) { ++progress_calls; };
        callbacks.cancelled = [&] { return progress_calls >= 5; };
        const SearchOutcome outcome = DriveSearch(client, callbacks).run(plan);
        QVERIFY(outcome.cancelled);
        QCOMPARE(outcome.tries, 5);
        QCOMPARE(sim->requests().size(), 5u);
        QVERIFY(outcome.found.empty());
        verify_line_ready_for_connect({4800, 'N', 1}, 1);
    }

    // Common settings first, every speed the panel offers, each setting once.
    void full_search_order() {
        const std::vector<SearchSetting> settings = full_search_settings(true);
        const std::vector<SearchSetting> common{{9600, SerialParity::None, SerialStopBits::One},
                                                {9600, SerialParity::Even, SerialStopBits::One},
                                                {19200, SerialParity::None, SerialStopBits::One},
                                                {19200, SerialParity::Even, SerialStopBits::One}};
        QVERIFY(std::equal(common.begin(), common.end(), settings.begin()));
        QCOMPARE(settings.size(), 10u * 4u);
        for (const SearchSetting& s : all_search_settings())
            QCOMPARE(std::count(settings.begin(), settings.end(), s), 1);
        QCOMPARE(std::count_if(settings.begin(), settings.end(),
                               [](const SearchSetting& s) { return s.baud == 115200; }),
                 4);
        QCOMPARE(full_search_settings(false).size(), 9u * 4u);

        const SearchPlan plan = full_search_plan(QStringLiteral("/dev/ttyUSB0"), 7, true);
        QVERIFY(plan.stop_at_first_drive);
        QCOMPARE(plan.addresses.size(), 247u);
        QCOMPARE(plan.addresses.front(), 7); // the panel's address, then 1, then the rest
        QCOMPARE(plan.addresses[1], 1);
        // Through a gateway only addresses are tried, within a minute for all of them.
        const SearchPlan network = full_search_plan(QStringLiteral("tcp://192.0.2.10"), 1, true);
        QCOMPARE(network.settings.size(), 1u);
        QVERIFY(247 * network_try_timeout_ms <= 60'000);
    }

    // The full search finds the drive wherever it is set, and stops there. Only the first
    // addresses are swept here, to keep the run short; the order of settings is the full one.
    void full_search_finds_the_drive_data() {
        QTest::addColumn<SimLine>("line");
        QTest::addColumn<int>("address");
        QTest::newRow("9600 8N1 at 1") << SimLine{9600, 'N', 1} << 1;
        QTest::newRow("19200 8E1 at 7") << SimLine{19200, 'E', 1} << 7;
        QTest::newRow("57600 8N2 at 5") << SimLine{57600, 'N', 2} << 5;
        QTest::newRow("2400 8O1 at 2") << SimLine{2400, 'O', 1} << 2;
    }
    void full_search_finds_the_drive() {
        QFETCH(SimLine, line);
        QFETCH(int, address);
        start_sim(line, address);
        SearchPlan plan = full_search_plan(sim->port(), 1, true);
        plan.addresses.resize(8);
        std::vector<SearchProgress> progress;
        SearchCallbacks callbacks;
        callbacks.progress = [&](const SearchProgress& p) { progress.push_back(p); };
        const SearchOutcome outcome = DriveSearch(client, callbacks).run(plan);

        QCOMPARE(outcome.found.size(), 1u);
        const DriveFound& found = outcome.found.front();
        QVERIFY(found.is_drive());
        QCOMPARE(found.setting, setting_of(line));
        QCOMPARE(found.address, address);
        const auto at = std::find(plan.settings.begin(), plan.settings.end(), setting_of(line));
        QCOMPARE(outcome.tries, int(at - plan.settings.begin()) * 8 + address);
        // The time left falls as the tries go, from the whole sweep's.
        QCOMPARE(progress.front().total, int(plan.settings.size()) * 8);
        QVERIFY(progress.front().left_ms > progress[progress.size() / 2].left_ms);
        QCOMPARE(progress.back().done, outcome.tries);
        QVERIFY(outcome.floor_ms > 0); // the drive here answers faster than a line could
        verify_line_ready_for_connect(line, address);
    }

    void full_search_can_go_on_and_be_cancelled() {
        start_sim({9600, 'N', 1}, 2, false, {4});
        SearchPlan plan = full_search_plan(sim->port(), 1, true);
        plan.settings.resize(1);
        plan.addresses.resize(6);
        QCOMPARE(DriveSearch(client, {}).run(plan).found.size(), 1u);
        plan.stop_at_first_drive = false;
        QCOMPARE(DriveSearch(client, {}).run(plan).found.size(), 2u);

        plan = full_search_plan(sim->port(), 200, true); // 200, 1, then 2 would be found
        int calls = 0;
        SearchCallbacks callbacks;
        callbacks.progress = [&](const SearchProgress&) { ++calls; };
        callbacks.cancelled = [&] { return calls >= 2; };
        const SearchOutcome cancelled = DriveSearch(client, callbacks).run(plan);
        QVERIFY(cancelled.cancelled);
        QCOMPARE(cancelled.tries, 2);
        QVERIFY(cancelled.found.empty());
        verify_line_ready_for_connect({9600, 'N', 1}, 2);
    }

    // Through a gateway: addresses only, a gateway's "no such drive" exception taken for
    // silence, and the drive found at its address.
    void search_through_a_gateway_data() {
        QTest::addColumn<DriveSim::Transport>("transport");
        QTest::newRow("Modbus TCP") << DriveSim::Transport::ModbusTcp;
        QTest::newRow("RTU over TCP") << DriveSim::Transport::RtuOverTcp;
    }
    void search_through_a_gateway() {
        QFETCH(DriveSim::Transport, transport);
        DriveSim::Options options;
        options.address = 6;
        options.transport = transport;
        // The gateway answers for a missing drive that its target failed to respond.
        options.gateway_exceptions = true;
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        const SearchPlan plan = full_search_plan(sim->port(), 1, true);
        const SearchOutcome outcome = DriveSearch(client, {}).run(plan);
        QCOMPARE(outcome.found.size(), 1u);
        QCOMPARE(outcome.found.front().address, 6);
        QCOMPARE(outcome.tries, 6);
        QCOMPARE(found_text(outcome.found.front()),
                 sim->port() + QStringLiteral(", адрес 6, PD00=8 PD01=3 PD02=6"));
    }

    // Behind a gateway a drive that answers in 400 ms, twice a try's wait: its reply comes in
    // during a later try, or after the last one.
    void finds_a_slow_drive_through_a_gateway_data() {
        QTest::addColumn<DriveSim::Transport>("transport");
        QTest::addColumn<int>("addresses");
        QTest::newRow("Modbus TCP, more addresses after it") << DriveSim::Transport::ModbusTcp << 9;
        QTest::newRow("Modbus TCP, the last address") << DriveSim::Transport::ModbusTcp << 6;
        QTest::newRow("RTU over TCP, more addresses after it")
            << DriveSim::Transport::RtuOverTcp << 9;
        QTest::newRow("RTU over TCP, the last address") << DriveSim::Transport::RtuOverTcp << 6;
    }
    void finds_a_slow_drive_through_a_gateway() {
        QFETCH(DriveSim::Transport, transport);
        QFETCH(int, addresses);
        DriveSim::Options options;
        options.address = 6;
        options.transport = transport;
        options.reply_delay_ms = 400;
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        SearchPlan plan = full_search_plan(sim->port(), 1, true);
        plan.addresses.resize(std::size_t(addresses));
        plan.stop_at_first_drive = false;
        const SearchOutcome outcome = DriveSearch(client, {}).run(plan);
        QCOMPARE(outcome.found.size(), 1u);
        QVERIFY2(outcome.found.front().is_drive(), qPrintable(found_text(outcome.found.front())));
        QCOMPARE(outcome.found.front().address, 6);
        QVERIFY(outcome.found.front().pd.has_value());
    }

    void restores_the_client_and_reports_a_missing_port() {
        LineSettings panel;
        panel.port = QStringLiteral("/dev/panel-port");
        panel.baud = 57600;
        panel.response_timeout_ms = 1500;
        client.Configure(panel);
        SearchPlan plan;
        plan.port = QStringLiteral("/dev/qmr-no-such-port");
        bool threw = false;
        try {
            DriveSearch(client, {}).run(plan);
        } catch (const ModbusError& e) {
            threw = e.kind() == ModbusError::Kind::PortOpen;
        }
        QVERIFY(threw);
        QCOMPARE(client.settings().port, "/dev/panel-port");
        QCOMPARE(client.settings().baud, 57600);
        QCOMPARE(client.settings().response_timeout_ms, 1500);
        QCOMPARE(client.settings().byte_timeout_ms, 0);
        QVERIFY(!client.Connected());
    }
};

QTEST_GUILESS_MAIN(tst_drive_search)
#include "tst_drive_search.moc"
