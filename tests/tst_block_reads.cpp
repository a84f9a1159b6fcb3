// Whole-set reads in blocks of consecutive registers against the simulated drive: the same
// values as single reads, fewer requests, and the fall-backs when the drive cannot serve a block.
#include "model/changes/QMR_data.h"
#include "sim/DriveSim.h"

#include <QtTest>

Q_DECLARE_METATYPE(DriveSim::FaultAction)

namespace {

using Request = DriveSim::Request;

// Each register of the table holds a value of its own, so a value in the wrong record shows.
void seed(DriveSim& sim, const QMR_data& model) {
    for (const auto& [code, rec] : model.param_QMR)
        sim.set_reg(rec.address, quint16(rec.address ^ 0x5A5A));
}

std::vector<quint16> device_values(const QMR_data& model) {
    std::vector<quint16> out;
    for (const auto& [code, rec] : model.param_QMR)
        out.push_back(rec.device_value);
    return out;
}

int blocks_in(const std::vector<Request>& log) {
    return int(std::count_if(log.begin(), log.end(),
                             [](const Request& r) { return r.function == 3 && r.value > 1; }));
}

} // namespace

class tst_block_reads : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;
    QMR_data model;

    void start(DriveSim::Options options = {}) {
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        seed(*sim, model);
    }
    void read_through_panel() {
        model.QMR_read_from_modbus(sim->port(), 1, 57600, "Non", "1 стоп бит");
    }

private slots:
    void cleanup() {
        model.modbusCluent_QMR.Disconnect();
        sim.reset();
        model.blocks_refused = false;
        model.single_reads = false;
    }

    void blocks_give_the_values_of_single_reads() {
        start();
        model.single_reads = true;
        read_through_panel();
        const std::vector<quint16> single = device_values(model);
        QCOMPARE(sim->requests().size(), 304u);
        for (auto& [code, rec] : model.param_QMR)
            rec.device_value = 0xBEEF;

        sim->clear_requests();
        model.single_reads = false;
        int steps = 0;
        model.progress.step = [&] { ++steps; };
        read_through_panel();
        model.progress = {};
        QCOMPARE(device_values(model), single);
        QCOMPARE(steps, 101); // the bar still ends full

        const auto log = sim->requests();
        QVERIFY2(log.size() < 60u, qPrintable(QString::number(log.size())));
        int registers = 0;
        for (const Request& r : log) {
            QCOMPARE(r.function, 3);
            QVERIFY(r.value >= 1 && r.value <= 125);
            QVERIFY(r.answered);
            registers += r.value;
        }
        QCOMPARE(registers, 304);
        // Runs go in the map order of their first records: P000.. first, PD.. last.
        QCOMPARE(log.front().address, 0xF000);
        QCOMPARE(log.back().address & 0xFF00, 0xFD00);
    }

    void drive_refusing_blocks_is_read_singly_for_the_connection() {
        DriveSim::Options options;
        options.single_reads_only = true;
        start(options);
        read_through_panel();
        auto log = sim->requests();
        QCOMPARE(blocks_in(log), 1); // refused once, then one register per request
        QCOMPARE(log.size(), 1u + 304u);
        QVERIFY(model.blocks_refused);
        for (const auto& [code, rec] : model.param_QMR)
            QCOMPARE(rec.device_value, sim->reg(rec.address));

        sim->clear_requests();
        model.QMR_read_from_modbus_not_param(); // the same connection: no block asked
        QCOMPARE(blocks_in(sim->requests()), 0);
        QCOMPARE(sim->requests().size(), 304u);

        sim->clear_requests();
        read_through_panel(); // set up again from the panel: the drive is asked again
        QCOMPARE(blocks_in(sim->requests()), 1);
    }

    // After the drive has refused a block every register goes on its own; one reply lost or
    // damaged among them is asked once more, and the read goes through. Two in a row fail it.
    void a_lost_single_reply_is_asked_again_data() {
        QTest::addColumn<DriveSim::FaultAction>("action");
        QTest::addColumn<bool>("twice");
        QTest::newRow("silent once") << DriveSim::FaultAction::NoReply << false;
        QTest::newRow("damaged once") << DriveSim::FaultAction::BadCrc << false;
        QTest::newRow("silent twice") << DriveSim::FaultAction::NoReply << true;
    }
    void a_lost_single_reply_is_asked_again() {
        QFETCH(DriveSim::FaultAction, action);
        QFETCH(bool, twice);
        start();
        sim->add_fault({DriveSim::FaultAction::Exception, 3, -1, 1, true, 3, 0});
        const int lost_at = 40; // the 40th request counted from the block refused
        sim->add_fault({action, 3, -1, lost_at, true, 0, 0});
        if (twice)
            sim->add_fault({action, 3, -1, lost_at + 1, true, 0, 0});
        if (twice) {
            QVERIFY_THROWS_EXCEPTION(ModbusError, read_through_panel());
            return;
        }
        read_through_panel();
        QVERIFY(model.blocks_refused);
        for (const auto& [code, rec] : model.param_QMR)
            QCOMPARE(rec.device_value, sim->reg(rec.address));
        const auto log = sim->requests();
        QCOMPARE(log.size(), 1u + 304u + 1u); // the block, every register, one asked again
        QCOMPARE(log.at(lost_at).address, log.at(lost_at - 1).address);
    }

    // A damaged or missing reply costs that run only; an exception reply every later block.
    void a_failed_block_is_read_again_singly_data() {
        QTest::addColumn<DriveSim::FaultAction>("action");
        QTest::addColumn<bool>("refused");
        QTest::newRow("exception") << DriveSim::FaultAction::Exception << true;
        QTest::newRow("damaged") << DriveSim::FaultAction::BadCrc << false;
        QTest::newRow("silent") << DriveSim::FaultAction::NoReply << false;
    }
    void a_failed_block_is_read_again_singly() {
        QFETCH(DriveSim::FaultAction, action);
        QFETCH(bool, refused);
        start();
        sim->add_fault({action, 3, -1, 1, true, 4, 0});
        read_through_panel();
        for (const auto& [code, rec] : model.param_QMR)
            QCOMPARE(rec.device_value, sim->reg(rec.address));
        const auto log = sim->requests();
        QCOMPARE(model.blocks_refused, refused);
        const int first_run = log.front().value;
        QVERIFY(first_run > 1);
        // The run again, one register each (in map order: P010 before P008).
        std::vector<int> singles;
        for (int i = 1; i <= first_run; ++i) {
            QCOMPARE(log.at(std::size_t(i)).value, 1);
            singles.push_back(log.at(std::size_t(i)).address);
        }
        std::sort(singles.begin(), singles.end());
        for (int i = 0; i < first_run; ++i)
            QCOMPARE(singles.at(std::size_t(i)), log.front().address + i);
        const bool later_blocks = std::any_of(log.begin() + first_run + 1, log.end(),
                                              [](const Request& r) { return r.value > 1; });
        QCOMPARE(later_blocks, !refused);
    }

    // P022 is not a parameter of the drive: a table naming it reads a range the drive refuses,
    // and the run read singly fails at it as a single read would.
    void unmapped_register_inside_a_run() {
        start();
        OrderedMap<ParamRecord> records;
        for (const quint16 address : {0xF015, 0xF016, 0xF017, 0xF019, 0xF01A})
            records.insert(QString::number(address, 16), ParamRecord{address});
        bool refused = false;
        ModbusClient& client = model.modbusCluent_QMR;
        client.Connect(panel_line_settings(sim->port(), 1, 57600, "Non", "1 стоп бит"));
        try {
            read_all_params(records, client, {}, {true, nullptr, &refused});
            QFAIL("the read of P022 must fail");
        } catch (const ModbusError& e) {
            QCOMPARE(e.exception_code(), 2);
        }
        const auto log = sim->requests();
        QCOMPARE(log.size(), 3u);
        QCOMPARE(log[0].address, 0xF015);
        QCOMPARE(log[0].value, 3);
        QCOMPARE(log[1].address, 0xF015);
        QCOMPARE(log[1].value, 1);
        QCOMPARE(log[2].address, 0xF016);
        QVERIFY(refused);
        QCOMPARE(records.at("f015").device_value, sim->reg(0xF015));
    }
};

QTEST_MAIN(tst_block_reads)
#include "tst_block_reads.moc"
