// Reading, writing, live values, commands and the factory reset against the simulated drive,
// asserting on what the drive received.
#include "model/changes/QMR_data.h"
#include "sim/DriveSim.h"

#include <QtTest>

namespace {

using Request = DriveSim::Request;

// Keeps the requests of one Modbus function, in the order the simulator logged them, so `only(log,
// 6)` yields just the single-register writes and `only(log, 3)` just the reads.
std::vector<Request> only(const std::vector<Request>& log, int function) {
    std::vector<Request> out;
    std::copy_if(log.begin(), log.end(), std::back_inserter(out),
                 [&](const Request& r) { return r.function == function; });
    return out;
}

// Records how often each of the three Progress callbacks fired. The Progress returned by
// progress() captures `this`, so the Counted must outlive every call made through it.
struct Counted {
    int steps = 0;
    int restarts = 0;
    // One pair per count report, in arrival order; read_steps_progress_every_third_register
    // expects (1,304), (2,304) … (304,304).
    std::vector<std::pair<int, int>> counts; // done, total
    Progress progress() {
        return {[this] { ++steps; }, [this] { ++restarts; },
                [this](int done, int total) { counts.emplace_back(done, total); }};
    }
};

// Collects the first text of each error report; the second argument is ignored, so tests compare
// only the message, such as "Ошибка записи".
struct Reports {
    QStringList texts;
    ErrorReport sink() {
        return [this](const QString& text, const QString&) { texts << text; };
    }
};

} // namespace

// init and cleanup run around every test slot, so each test starts with a fresh simulated drive
// and a model that has read nothing.
class tst_exchanges : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;
    std::unique_ptr<QMR_data> model;

    // Connects and reads the whole set the way the window's connect does.
    void connect_and_read() {
        // The read opens the line at 57600, no parity, one stop bit, unit 1, the simulator's
        // default format. first_conncetion then copies device values into edited values, so
        // nothing differs until a test edits a value. Clearing the log leaves only the requests
        // the test itself causes.
        model->QMR_read_from_modbus(sim->port(), 1, 57600, "Non", "1 стоп бит");
        model->first_conncetion();
        sim->clear_requests();
    }

private slots:
    // The simulator is started before the model exists, and single_reads keeps the request counts
    // below at one request per parameter.
    void init() {
        sim = std::make_unique<DriveSim>(DriveSim::Options{});
        sim->start();
        model = std::make_unique<QMR_data>();
        model->single_reads = true; // the requests below are counted one register each
    }
    // Torn down in reverse order of creation: the model and its client go before the simulated
    // drive.
    void cleanup() {
        model.reset();
        sim.reset();
    }

    // With single reads, the read is one function-3 request per record, taken in the iteration
    // order of param_QMR, 304 in all.
    void read_walks_the_table_in_map_order() {
        model->QMR_read_from_modbus(sim->port(), 1, 57600, "Non", "1 стоп бит");
        const auto log = sim->requests();
        QCOMPARE(log.size(), 304u);
        std::size_t i = 0;
        for (const auto& [code, rec] : model->param_QMR) {
            const Request& r = log.at(i++);
            QCOMPARE(r.function, 3);
            QCOMPARE(r.value, 1); // one register per request
            QCOMPARE(r.address, int(rec.address));
            QCOMPARE(rec.device_value, sim->reg(rec.address));
            // A plain read fills only device_value, so every edited value is still zero here.
            QCOMPARE(rec.edited_value, 0); // only the first connection copies them
        }
        // The ninth and tenth requests show that the map's order is not the order of the codes.
        QCOMPARE(log.at(8).address, 0xF00A); // P010 before P008
        QCOMPARE(log.at(9).address, 0xF008);
        // Dependent limits applied from the (still zero) edited values.
        QCOMPARE(model->return_dict_array("P008").max_value, 0);
    }

    // read_all_params steps the bar once per three registers: 304 / 3 = 101 whole steps, with the
    // last single register adding none. The count callback, by contrast, fires once per parameter.
    void read_steps_progress_every_third_register() {
        LineSettings line;
        line.port = sim->port();
        line.baud = 57600;
        line.parity = SerialParity::None;
        model->modbusCluent_QMR.Connect(line);
        Counted counted;
        read_all_params(model->param_QMR, model->modbusCluent_QMR, counted.progress());
        QCOMPARE(counted.steps, 101);
        // The count names every parameter as it lands, for "Чтение параметров: 120 из 304".
        QCOMPARE(counted.counts.size(), 304u);
        for (std::size_t i = 0; i < counted.counts.size(); ++i)
            QCOMPARE(counted.counts[i], std::make_pair(int(i) + 1, 304));

        // Blocks count the same way.
        Counted blocks;
        // ReadOptions{true} reads in blocks, yet the count is still reported per parameter and
        // ends at (304, 304).
        read_all_params(model->param_QMR, model->modbusCluent_QMR, blocks.progress(),
                        ReadOptions{true});
        QCOMPARE(blocks.counts.size(), 304u);
        QCOMPARE(blocks.counts.back(), std::make_pair(304, 304));
    }

    // Every device_value is first set to the marker 0xBEEF, so the loop below can tell which
    // records the failed read actually overwrote. Those are the first nine, in map order.
    void failure_at_tenth_request_stops_the_read() {
        for (auto& [code, rec] : model->param_QMR)
            rec.device_value = 0xBEEF;
        // Silent from the 10th request on: the register is asked twice, then the read fails.
        sim->add_fault({DriveSim::FaultAction::NoReply, 3, -1, 10, false, 0, 0});
        QVERIFY_THROWS_EXCEPTION(
            ModbusError, model->QMR_read_from_modbus(sim->port(), 1, 57600, "Non", "1 стоп бит"));
        int i = 0;
        for (const auto& [code, rec] : model->param_QMR) {
            if (++i < 10)
                QCOMPARE(rec.device_value, sim->reg(rec.address));
            else
                QCOMPARE(rec.device_value, 0xBEEF);
        }
        // Dependent limits are applied only after a complete read, so a failed read leaves P008's
        // own maximum in place.
        QCOMPARE(model->return_dict_array("P008").max_value, 32000); // no limit applied
        QVERIFY(model->modbusCluent_QMR.Connected()); // the line is not closed
    }

    // Only the exact text "Odd" or "Even" selects a parity, and only the exact text "1 стоп бит"
    // selects one stop bit. A different case, an empty string or a trailing space falls back to no
    // parity and two stop bits.
    void line_texts_select_parity_and_stop_bits_data() {
        QTest::addColumn<QString>("parity");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<int>("want_parity");
        QTest::addColumn<int>("want_stop");
        QTest::newRow("Non") << "Non"
                             << "1 стоп бит" << int(SerialParity::None) << 1;
        QTest::newRow("empty") << ""
                               << "2 стоп бита" << int(SerialParity::None) << 2;
        QTest::newRow("lower-case even") << "even"
                                         << "" << int(SerialParity::None) << 2;
        QTest::newRow("Odd") << "Odd"
                             << "1 стоп бит " << int(SerialParity::Odd) << 2;
        QTest::newRow("Even") << "Even"
                              << "1 стоп бит" << int(SerialParity::Even) << 1;
    }
    void line_texts_select_parity_and_stop_bits() {
        QFETCH(QString, parity);
        QFETCH(QString, stop);
        QFETCH(int, want_parity);
        QFETCH(int, want_stop);
        // 0x1F5 is 501, and keeping its low 8 bits gives 0xF5 = 245 as the unit. The response
        // timeout is 1500 ms whatever the other arguments are.
        const LineSettings line = panel_line_settings("/dev/null", 0x1F5, 19200, parity, stop);
        QCOMPARE(int(line.parity), want_parity);
        QCOMPARE(int(line.stop_bits), want_stop);
        QCOMPARE(line.unit, 0xF5); // low 8 bits of the address given
        QCOMPARE(line.response_timeout_ms, 1500);
    }

    // The simulated drive is rebuilt to answer only at 19200 baud, even parity, one stop bit,
    // address 7. The read succeeds because the panel's texts are turned into that same format.
    void reads_at_the_drives_own_line_format() {
        sim.reset();
        DriveSim::Options options;
        options.line = {19200, 'E', 1};
        options.address = 7;
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        model->QMR_read_from_modbus(sim->port(), 7, 19200, "Even", "1 стоп бит");
        QCOMPARE(sim->requests().size(), 304u);
        QCOMPARE(sim->requests().front().line, (SimLine{19200, 'E', 1}));
    }

    // PD00 is given the value 6, which selects 19200 baud, before the first read. Edited values
    // therefore equal device values and no request goes out, yet afterwards the client runs at
    // 19200, no parity, one stop bit, unit 1. Each write pass steps the bar 301 times.
    void write_with_nothing_changed_sends_nothing_but_follows_settings() {
        // The drive's PD00 says 19200 while it still talks at 57600 (a register, not its line):
        // the write applies what the edited values select even when it sends nothing.
        sim->set_reg(0xFD00, 6);
        connect_and_read();
        Counted counted;
        Reports reports;
        write_changed_params(model->param_QMR, model->modbusCluent_QMR, counted.progress(),
                             reports.sink());
        QVERIFY(sim->requests().empty());
        QCOMPARE(counted.steps, 301);
        QCOMPARE(counted.restarts, 0);
        QVERIFY(reports.texts.isEmpty());
        QCOMPARE(model->modbusCluent_QMR.settings().baud, 19200);
        QCOMPARE(model->modbusCluent_QMR.settings().parity, SerialParity::None);
        QCOMPARE(model->modbusCluent_QMR.settings().stop_bits, SerialStopBits::One);
        QCOMPARE(model->modbusCluent_QMR.settings().unit, 1);
        QVERIFY(model->modbusCluent_QMR.Connected());
    }

    // Only values whose edited value differs from the device value are written. Each is sent with
    // function 6 and then read back with function 3 at the same address, and the read-back sets
    // device_value.
    void write_sends_changed_values_with_read_back() {
        connect_and_read();
        model->write_param_file("P017", 123);
        model->write_param_file("P707", 999); // read-only: never sent
        model->write_dif_param();
        const auto log = sim->requests();
        QCOMPARE(log.size(), 2u);
        QCOMPARE(log[0].function, 6);
        QCOMPARE(log[0].address, 0xF011);
        QCOMPARE(log[0].value, 123);
        QCOMPARE(log[1].function, 3);
        QCOMPARE(log[1].address, 0xF011);
        QCOMPARE(sim->reg(0xF011), 123);
        QCOMPARE(model->return_dict_array("P017").device_value, 123);
        QCOMPARE(model->return_dict_array("P017").edited_value, 123);
    }

    // The count's total covers only the two values actually sent, while the steps still follow
    // every record visited.
    void write_counts_only_what_it_sends() {
        connect_and_read();
        model->write_param_file("P017", 123);
        model->write_param_file("P018", 77);
        model->write_param_file("P707", 999); // read-only: never sent
        Counted counted;
        model->progress = counted.progress();
        model->write_dif_param();
        // "Запись параметров: 2 из 2", while the bar still steps once per parameter visited.
        QCOMPARE(counted.counts, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
        QCOMPARE(counted.steps, 301);
    }

    // ClampWrite makes the simulator store 100 instead of 123. The read-back stores 100 as
    // device_value and keeps 123 as edited_value. There is no second pass, no report and no
    // further write.
    void read_back_that_differs_is_no_failure() {
        connect_and_read();
        sim->add_fault({DriveSim::FaultAction::ClampWrite, 6, 0xF011, 0, false, 100, 0});
        model->write_param_file("P017", 123);
        Counted counted;
        Reports reports;
        write_changed_params(model->param_QMR, model->modbusCluent_QMR, counted.progress(),
                             reports.sink());
        QCOMPARE(model->return_dict_array("P017").device_value, 100);
        QCOMPARE(model->return_dict_array("P017").edited_value, 123);
        QCOMPARE(counted.restarts, 0);
        QVERIFY(reports.texts.isEmpty());
        QCOMPARE(only(sim->requests(), 6).size(), 1u);
    }

    // Every write to 0xF011 is refused. Pass one writes P017 (refused) and then P018 (accepted).
    // Passes two and three send only what still differs, which is P017 alone. The result is three
    // restarts, 3 × 301 steps, and one report after the third pass.
    void register_that_always_fails_ends_after_three_passes() {
        connect_and_read();
        sim->add_fault({DriveSim::FaultAction::Exception, 6, 0xF011, 0, false, 4, 0});
        model->write_param_file("P017", 123);
        model->write_param_file("P018", 45);
        model->write_param_file("PD00", 6); // must not be written after a failed stage 1
        Counted counted;
        Reports reports;
        write_changed_params(model->param_QMR, model->modbusCluent_QMR, counted.progress(),
                             reports.sink());
        QCOMPARE(reports.texts, QStringList({"Ошибка записи"}));
        QCOMPARE(counted.restarts, 3);
        QCOMPARE(counted.steps, 3 * 301);
        const auto writes = only(sim->requests(), 6);
        QCOMPARE(writes.size(), 4u); // P017, P018, then P017 twice more
        QCOMPARE(writes[1].address, 0xF012);
        QCOMPARE(writes[2].address, 0xF011);
        QCOMPARE(writes[3].address, 0xF011);
        // Because ordinary writes failed, PD00 is never written, so both the client and the drive
        // stay at 57600.
        QCOMPARE(model->modbusCluent_QMR.settings().baud, 57600);
        QCOMPARE(sim->line().baud, 57600);
    }

    // The communication parameters are written after the ordinary ones, in the order PD00, PD01,
    // PD02. Each is sent at the line format that the earlier ones have already set. The client
    // switches only after the drive accepts a write, so the address change to unit 17 takes effect
    // only after PD02 has been sent at unit 1.
    void communication_settings_go_last_each_at_the_settings_before_it() {
        connect_and_read();
        model->write_param_file("PD00", 6);  // 19200 bit/s
        model->write_param_file("PD01", 0);  // no parity, two stop bits
        model->write_param_file("PD02", 17); // address 17
        model->write_param_file("P017", 321);
        Reports reports;
        write_changed_params(model->param_QMR, model->modbusCluent_QMR, Progress{}, reports.sink());
        QVERIFY(reports.texts.isEmpty());
        const auto writes = only(sim->requests(), 6);
        QCOMPARE(writes.size(), 4u);
        QCOMPARE(writes[0].address, 0xF011);
        QCOMPARE(writes[1].address, 0xFD00);
        QCOMPARE(writes[1].line, (SimLine{57600, 'N', 1}));
        QCOMPARE(writes[1].unit, 1);
        QCOMPARE(writes[2].address, 0xFD01);
        QCOMPARE(writes[2].line, (SimLine{19200, 'N', 1}));
        QCOMPARE(writes[3].address, 0xFD02);
        QCOMPARE(writes[3].line, (SimLine{19200, 'N', 2}));
        QCOMPARE(writes[3].unit, 1);
        const ModbusClient& client = model->modbusCluent_QMR;
        QCOMPARE(client.settings().baud, 19200);
        QCOMPARE(client.settings().parity, SerialParity::None);
        QCOMPARE(client.settings().stop_bits, SerialStopBits::Two);
        QCOMPARE(client.settings().unit, 17);
        // The simulator's own PD00 value, 8, remains in the model because communication writes are
        // not read back. The next re-read picks up 6.
        QCOMPARE(model->return_dict_array("PD00").device_value, 8); // not read back

        // The re-read after a write talks at the drive's new settings, not the panel's.
        sim->clear_requests();
        // This re-read opens nothing new: it uses the client's current settings, 19200, no parity,
        // two stop bits, unit 17, so all 304 requests reach the drive.
        model->QMR_read_from_modbus_not_param();
        const auto log = sim->requests();
        QCOMPARE(log.size(), 304u);
        QCOMPARE(log.front().line, (SimLine{19200, 'N', 2}));
        QCOMPARE(log.front().unit, 17);
        QCOMPARE(model->return_dict_array("PD00").device_value, 6);
    }

    // An exception reply to the PD00 write is tried once more and then reported. The client is not
    // switched, which matches the drive, which still runs at 57600.
    void communication_write_refused_is_reported_after_two_tries() {
        connect_and_read();
        model->write_param_file("PD00", 6);
        sim->add_fault({DriveSim::FaultAction::Exception, 6, 0xFD00, 0, false, 4, 0});
        Reports reports;
        write_changed_params(model->param_QMR, model->modbusCluent_QMR, Progress{}, reports.sink());
        QCOMPARE(only(sim->requests(), 6).size(), 2u);
        QCOMPARE(reports.texts, QStringList({"Ошибка записи"}));
        QCOMPARE(sim->line().baud, 57600); // the drive kept its speed
    }

    // The fault is set to fire only once, so the first PD00 write goes unanswered and the second
    // is answered. Drive and client then both move to 19200, and nothing is reported.
    void communication_write_lost_once_is_tried_again() {
        connect_and_read();
        model->write_param_file("PD00", 6);
        sim->add_fault({DriveSim::FaultAction::NoReply, 6, 0xFD00, 0, true, 0, 0});
        Reports reports;
        write_changed_params(model->param_QMR, model->modbusCluent_QMR, Progress{}, reports.sink());
        QCOMPARE(only(sim->requests(), 6).size(), 2u);
        QVERIFY(reports.texts.isEmpty());
        QCOMPARE(sim->line().baud, 19200);
        QCOMPARE(model->modbusCluent_QMR.settings().baud, 19200);
    }

    // The status register 0x3000 is read alone. Then one function-3 request reads six registers
    // from 0x1002, and the value field of that logged request holds the count, 6. The status
    // becomes element 0 unchanged (3 → 3.0). The others are scaled: 540 → 54.0 and 55 → 5.5 by
    // /10, 220 → 220.0 unscaled, 125 → 1.25 and 5000 → 50.0 by /100, 500 → 0.5 by /1000.
    void live_values_are_scaled() {
        connect_and_read();
        sim->set_reg(0x3000, 3);
        const quint16 raw[] = {540, 220, 125, 55, 500, 5000};
        for (int i = 0; i < 6; ++i)
            sim->set_reg(0x1002 + i, raw[i]);
        const std::array<float, 7> live = model->return_array_onlin();
        const std::array<float, 7> expected = {3.0f, 54.0f, 220.0f, 1.25f, 5.5f, 0.5f, 50.0f};
        for (std::size_t i = 0; i < live.size(); ++i)
            QCOMPARE(live[i], expected[i]);
        const auto log = sim->requests();
        QCOMPARE(log.size(), 2u);
        QCOMPARE(log[0].address, 0x3000);
        QCOMPARE(log[1].address, 0x1002);
        QCOMPARE(log[1].value, 6);
    }

    // A run command is a single function-6 write of the command value to 0x2000, with no
    // read-back.
    void run_command_is_one_write() {
        connect_and_read();
        model->cmd_inv(6);
        const auto log = sim->requests();
        QCOMPARE(log.size(), 1u);
        QCOMPARE(log[0].function, 6);
        QCOMPARE(log[0].address, 0x2000);
        QCOMPARE(log[0].value, 6);
    }

    // The reset writes 0 to 0x1F00 and then 1 to 0x1F01. After that the drive and the client both
    // run at 9600, no parity, one stop bit, unit 1. P017 was set to 77 in the drive beforehand,
    // and after the re-read it matches its factory value, so the simulated reset restored the
    // registers.
    void factory_reset_writes_twice_then_follows_the_drive() {
        connect_and_read();
        sim->set_reg(0xF011, 77);
        model->reset_toZavod();
        const auto log = sim->requests();
        QCOMPARE(log.size(), 2u);
        QCOMPARE(log[0].address, 0x1F00);
        QCOMPARE(log[0].value, 0);
        QCOMPARE(log[1].address, 0x1F01);
        QCOMPARE(log[1].value, 1);
        const ModbusClient& client = model->modbusCluent_QMR;
        QCOMPARE(client.settings().baud, 9600);
        QCOMPARE(client.settings().parity, SerialParity::None);
        QCOMPARE(client.settings().stop_bits, SerialStopBits::One);
        QCOMPARE(client.settings().unit, 1);
        QCOMPARE(sim->line(), (SimLine{9600, 'N', 1}));
        model->QMR_read_from_modbus_not_param();
        QCOMPARE(model->return_dict_array("P017").device_value,
                 model->return_dict_array("P017").factory_value);
    }

    // Cancelled between two requests: a whole-set read or write sends nothing more.
    void cancelled_read_keeps_what_it_read_and_the_line() {
        // The step callback fires once per three registers, so cancelling on the third step stops
        // the read after nine single reads. Those nine records lose the 0xBEEF marker and the rest
        // keep it. The line stays open and answers read_drive_status at once.
        CancelFlag flag;
        for (auto& [code, rec] : model->param_QMR)
            rec.device_value = 0xBEEF;
        int steps = 0;
        model->cancel = &flag;
        model->progress.step = [&] {
            if (++steps == 3) // nine records read
                flag.cancel();
        };
        QVERIFY_THROWS_EXCEPTION(
            OperationCancelled,
            model->QMR_read_from_modbus(sim->port(), 1, 57600, "Non", "1 стоп бит"));
        QCOMPARE(sim->requests().size(), 9u);
        int i = 0;
        for (const auto& [code, rec] : model->param_QMR)
            QCOMPARE(rec.device_value == 0xBEEF, ++i > 9);
        QVERIFY(model->modbusCluent_QMR.Connected());
        QCOMPARE(read_drive_status(model->modbusCluent_QMR, model->series->registers),
                 float(sim->reg(0x3000)));
    }

    // The visited column counts step callbacks before the cancel; written is the number of
    // function-6 requests expected by then. Even at step 300 PD00 has not been reached, because
    // communication settings come last.
    void cancelled_write_sends_nothing_more_data() {
        QTest::addColumn<int>("visited"); // records visited when the engineer cancels
        QTest::addColumn<int>("written");
        QTest::newRow("before any") << 0 << 0;
        QTest::newRow("after P017") << 20 << 1;
        QTest::newRow("after the last changed") << 300 << 3;
    }
    void cancelled_write_sends_nothing_more() {
        QFETCH(int, visited);
        QFETCH(int, written);
        connect_and_read();
        model->write_param_file("P017", 123); // 0xF011
        model->write_param_file("P300", 1);   // group 3
        model->write_param_file("PA00", 1);   // group A
        model->write_param_file("PD00", 6);   // line speed: never reached
        CancelFlag flag;
        int steps = 0;
        model->cancel = &flag;
        if (visited == 0)
            flag.cancel();
        model->progress.step = [&] {
            if (++steps == visited)
                flag.cancel();
        };
        QStringList reports;
        // Cancelling is not an error, so show_message must receive nothing.
        model->show_message = [&](const QString& text, const QString&) { reports << text; };
        QVERIFY_THROWS_EXCEPTION(OperationCancelled, model->write_dif_param());
        const auto writes = only(sim->requests(), 6);
        QCOMPARE(int(writes.size()), written);
        for (const Request& w : writes)
            QVERIFY(w.address != 0xFD00);
        QVERIFY(reports.isEmpty());
        QCOMPARE(model->modbusCluent_QMR.settings().baud, 57600); // the line is left as it was
        QCOMPARE(sim->line(), (SimLine{57600, 'N', 1}));
        // The flag is still set, so it is detached before the re-read; otherwise the re-read would
        // be cancelled too.
        model->cancel = nullptr;
        model->QMR_read_from_modbus_not_param(); // the line is usable
        QCOMPARE(model->return_dict_array("P017").device_value, sim->reg(0xF011));
        // Register 0xF011 holds 123 only when at least one write went out before the cancel.
        QCOMPARE(sim->reg(0xF011) == 123, written > 0);
    }
};

QTEST_MAIN(tst_exchanges)
#include "tst_exchanges.moc"
