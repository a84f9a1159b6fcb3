// Moving a drive on a line of several: the address guard before a write and the check after
// one, against the simulated line of drives 3, 9 and 200.
#include "model/line/LineMove.h"
#include "model/line/ParamExchange.h"
#include "model/line/ParamSet.h"
#include "model/series/SeriesCatalog.h"
#include "sim/DriveSim.h"

#include <QtTest>

Q_DECLARE_METATYPE(DriveSim::Fault)
Q_DECLARE_METATYPE(DriveSim::Transport)

namespace {

constexpr int PD00 = 0xFD00, PD02 = 0xFD02, STATUS = 0x3000;

std::vector<DriveSim::Request> heard(const DriveSim& sim) {
    std::vector<DriveSim::Request> requests;
    for (const DriveSim::Request& r : sim.requests())
        if (r.drive >= 0)
            requests.push_back(r);
    return requests;
}

} // namespace

class tst_line_move : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;
    ModbusClient client;
    OrderedMap<ParamRecord> records;

    // Connected to drive 3 with its whole set read, as after connecting from the window.
    void connect_to_3() {
        client.Connect(panel_line_settings(sim->port(), 3, 57600, "Non", "1 стоп бит"));
        records = qmr_param_set();
        read_all_params(records, client, Progress{});
        take_device_values(records);
        sim->clear_requests();
    }

private slots:
    void init() {
        DriveSim::Options options;
        options.address = 3;
        options.more_addresses = {9, 200};
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        connect_to_3();
    }
    void cleanup() {
        client.Disconnect();
        sim.reset();
    }

    // Whatever answers at the new address, a proper reply, a refusal or a damaged reply,
    // keeps the write from sending anything; silence lets it go on. One request either way.
    void guard_data() {
        QTest::addColumn<int>("address");
        QTest::addColumn<DriveSim::Fault>("fault");
        QTest::addColumn<QString>("answer"); // empty: free
        using A = DriveSim::FaultAction;
        const DriveSim::Fault none{A::LateReply, 6, 0x7777, 0, false, 0, 0}; // never matches
        QTest::newRow("drive 9 there") << 9 << none << "ответ";
        QTest::newRow("drive 9 refuses")
            << 9 << DriveSim::Fault{A::Exception, 3, STATUS, 0, false, 2, 0}
            << "ответ-исключение 2";
        QTest::newRow("drive 9 answers damaged")
            << 9 << DriveSim::Fault{A::BadCrc, 3, STATUS, 0, false, 0, 0} << "повреждённый ответ";
        QTest::newRow("nobody at 5") << 5 << none << "";
    }
    void guard() {
        QFETCH(int, address);
        QFETCH(DriveSim::Fault, fault);
        QFETCH(QString, answer);
        sim->add_fault(fault);
        records.at("PD02").edited_value = quint16(address);
        records.at("P017").edited_value = 150;
        const LineSettings before = client.settings();
        if (answer.isEmpty()) {
            guard_new_address(records, client);
        } else {
            try {
                guard_new_address(records, client);
                QFAIL("the taken address went through");
            } catch (const AddressTaken& e) {
                QCOMPARE(e.address(), address);
                QCOMPARE(e.message(), QStringLiteral("адрес %1 уже занят: там отвечает другое "
                                                     "устройство (%2). В ПЧ ничего не записано.")
                                          .arg(address)
                                          .arg(answer));
            }
        }
        const auto requests = sim->requests();
        QCOMPARE(requests.size(), 1u);
        QCOMPARE(requests[0].unit, address);
        QCOMPARE(requests[0].function, 3);
        QCOMPARE(requests[0].address, STATUS);
        QCOMPARE(client.settings(), before); // back at drive 3, its time-out too
        QVERIFY(client.Connected());
        QCOMPARE(sim->reg(0xF011, 0), quint16(100)); // P017 untouched
    }

    // Behind a Modbus TCP gateway a free address gets the gateway's "target failed to respond"
    // (exception 11): nobody is there, so the write goes on; a drive there still stops it.
    void guard_through_a_gateway() {
        client.Disconnect();
        DriveSim::Options options;
        options.address = 3;
        options.more_addresses = {9};
        options.transport = DriveSim::Transport::ModbusTcp;
        options.gateway_exceptions = true;
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        connect_to_3();
        records.at("PD02").edited_value = 5;
        guard_new_address(records, client);
        records.at("PD02").edited_value = 9;
        QVERIFY_THROWS_EXCEPTION(AddressTaken, guard_new_address(records, client));
        const auto requests = sim->requests();
        QCOMPARE(requests.size(), 2u);
        QCOMPARE(requests[0].unit, 5);
        QCOMPARE(requests[1].unit, 9);
    }

    // Behind a gateway the probe waits as long as any request there (2,5 s): drive 9 answering
    // late is still a drive at 9, not a free address.
    void guard_waits_for_a_slow_drive_behind_a_gateway_data() {
        QTest::addColumn<DriveSim::Transport>("transport");
        QTest::addColumn<int>("delay");
        for (const auto& [name, transport] :
             {std::pair{"Modbus TCP", DriveSim::Transport::ModbusTcp},
              std::pair{"RTU over TCP", DriveSim::Transport::RtuOverTcp}})
            for (const int delay : {400, 2000})
                QTest::addRow("%s, %d ms", name, delay) << transport << delay;
    }
    void guard_waits_for_a_slow_drive_behind_a_gateway() {
        QFETCH(DriveSim::Transport, transport);
        QFETCH(int, delay);
        client.Disconnect();
        DriveSim::Options options;
        options.address = 3;
        options.more_addresses = {9};
        options.transport = transport;
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        connect_to_3();
        sim->add_fault({DriveSim::FaultAction::LateReply, 3, STATUS, 0, false, 0, delay});
        records.at("PD02").edited_value = 9;
        QVERIFY_THROWS_EXCEPTION(AddressTaken, guard_new_address(records, client));
        QCOMPARE(client.settings().unit, 3);
    }

    // The guard's probe of address 5 went unanswered, and after the move drive 5 answers there
    // first: its fingerprint is not drive 3's, so the write says so and reads nothing back.
    // Drives of one batch cannot be told apart this way: the move then counts as confirmed.
    void a_move_onto_another_drive_data() {
        QTest::addColumn<bool>("twins");
        QTest::newRow("own counters") << false;
        QTest::newRow("twins") << true;
    }
    void a_move_onto_another_drive() {
        QFETCH(bool, twins);
        client.Disconnect();
        DriveSim::Options options;
        options.address = 5; // first on the line: it answers where both are
        options.more_addresses = {3};
        options.same_fingerprints = twins;
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        connect_to_3();
        sim->add_fault({DriveSim::FaultAction::NoReply, 3, STATUS, 1, true, 0, 0});
        records.at("PD02").edited_value = 5;
        WriteOutcome outcome;
        const auto no_report = [](const QString& t, const QString& d) { QFAIL(qPrintable(t + d)); };
        if (twins) {
            guarded_write(records, client, Progress{}, no_report, nullptr, &outcome);
            QVERIFY(outcome.identity_unchecked.isEmpty());
            return;
        }
        try {
            guarded_write(records, client, Progress{}, no_report, nullptr, &outcome);
            QFAIL("another drive taken for the one moved");
        } catch (const MoveNotConfirmed& e) {
            QCOMPARE(e.message(), "Смена настроек связи не подтвердилась: на новых настройках "
                                  "отвечает другой ПЧ (57600 бит/с, 8N1, адрес 5): P713 было "
                                  "6219, стало 5210. Больше ничего не отправлено.");
        }
        const auto requests = heard(*sim);
        QCOMPARE(requests.back().unit, 5);
        QCOMPARE(requests.back().address, 0xF708); // the fingerprint, and nothing after it
        QCOMPARE(sim->unit_address(1), 5);
    }

    // A probe is part of a job that may be cancelled: cancelled, it sends nothing.
    void a_cancelled_probe_sends_nothing() {
        CancelFlag cancel;
        cancel.cancel();
        records.at("PD02").edited_value = 9;
        QVERIFY_THROWS_EXCEPTION(OperationCancelled, guard_new_address(records, client, &cancel));
        const int probe = qmr_series().registers.probe_register();
        QVERIFY_THROWS_EXCEPTION(OperationCancelled,
                                 probe_factory_address(client, {}, probe, &cancel));
        QVERIFY(sim->requests().empty());
    }

    // No request at all when the address stays, or when PD02 is edited back to where it is.
    void guard_is_silent_without_a_new_address() {
        records.at("P017").edited_value = 150;
        guard_new_address(records, client);
        records.at("PD02").edited_value = 9;
        records.at("PD02").device_value = 9; // the drive already says 9: no write of PD02
        guard_new_address(records, client);
        QVERIFY(sim->requests().empty());
    }

    // The new address is probed at the speed the same write moves the drive to.
    void guard_probes_at_the_settings_after_the_write() {
        records.at("PD00").edited_value = 5; // 9600 bit/s
        records.at("PD02").edited_value = 9;
        guard_new_address(records, client); // drive 9 talks at 57600: nobody at 9600
        const auto requests = sim->requests();
        QCOMPARE(requests.size(), 1u);
        QCOMPARE(requests[0].client_line.baud, 9600);
        QCOMPARE(requests[0].unit, 9);
        QVERIFY(!requests[0].answered);
    }

    void a_move_confirmed() {
        records.at("PD02").edited_value = 5;
        records.at("PD00").edited_value = 6; // 19200 bit/s
        const LineSettings before = client.settings();
        write_changed_params(records, client, Progress{},
                             [](const QString& t, const QString& d) { QFAIL(qPrintable(t + d)); });
        QCOMPARE(client.settings().unit, 5);
        QCOMPARE(client.settings().baud, 19200);
        sim->clear_requests();
        QCOMPARE(confirm_move(client, before, qmr_series().registers.probe_register()),
                 std::nullopt);
        const auto requests = heard(*sim);
        QCOMPARE(requests.size(), 1u); // silence at the old settings, the drive at the new
        QCOMPARE(requests[0].unit, 5);
        QCOMPARE(sim->unit_address(0), 5);
        QCOMPARE(client.settings().unit, 5);
    }

    // A drive that kept its address (it took PD02 as another value), or one that went quiet.
    void a_failed_move_is_told_data() {
        QTest::addColumn<DriveSim::Fault>("fault");
        QTest::addColumn<QString>("told");
        using A = DriveSim::FaultAction;
        QTest::newRow("still at the old address")
            << DriveSim::Fault{A::ClampWrite, 6, PD02, 0, false, 3, 0}
            << "ПЧ по-прежнему отвечает на прежних настройках (57600 бит/с, 8N1, адрес 3): ответ.";
        QTest::newRow("silent at the new one")
            << DriveSim::Fault{A::NoReply, 3, STATUS, 0, false, 0, 0}
            << "ПЧ не отвечает на новых настройках (57600 бит/с, 8N1, адрес 5): ПЧ не ответил";
    }
    void a_failed_move_is_told() {
        QFETCH(DriveSim::Fault, fault);
        QFETCH(QString, told);
        sim->add_fault(fault);
        records.at("PD02").edited_value = 5;
        const LineSettings before = client.settings();
        write_changed_params(records, client, Progress{}, [](const QString&, const QString&) {});
        const auto problem = confirm_move(client, before, qmr_series().registers.probe_register());
        QVERIFY(problem);
        QVERIFY2(problem->startsWith(told), qPrintable(*problem));
        QCOMPARE(client.settings().unit, 5);
    }

    // Drive 9's file restored to drive 3: refused with nothing written; without PD02 the rest
    // goes in and drive 3 keeps its address.
    void a_collision_sends_nothing_then_the_rest_without_pd02() {
        const auto no_report = [](const QString& t, const QString& d) { QFAIL(qPrintable(t + d)); };
        records.at("P010").edited_value = 4000;
        records.at("PD02").edited_value = 9;
        QVERIFY_THROWS_EXCEPTION(AddressTaken,
                                 guarded_write(records, client, Progress{}, no_report));
        for (const DriveSim::Request& r : sim->requests())
            QCOMPARE(r.function, 3);
        QCOMPARE(sim->reg(0xF00A, 0), quint16(5000));

        keep_address(records);
        QCOMPARE(records.at("PD02").edited_value, 3);
        sim->clear_requests();
        guarded_write(records, client, Progress{}, no_report);
        QCOMPARE(sim->reg(0xF00A, 0), quint16(4000));
        QCOMPARE(sim->unit_address(0), 3);
        QCOMPARE(sim->reg(PD02, 0), quint16(3));
        QCOMPARE(client.settings().unit, 3);
        for (const DriveSim::Request& r : sim->requests())
            QVERIFY(r.unit == 3 && r.address != PD02); // no probe, no move check
    }

    void settings_after_write() {
        records.at("PD00").edited_value = 5;
        records.at("PD01").edited_value = 1;
        records.at("PD02").edited_value = 260; // low 8 bits, as the client takes it
        LineSettings expected = client.settings();
        expected.baud = 9600;
        expected.parity = SerialParity::Even;
        expected.stop_bits = SerialStopBits::One;
        expected.unit = 4;
        QCOMPARE(::settings_after_write(records, client.settings()), expected);
        QCOMPARE(settings_text(expected), "9600 бит/с, 8E1, адрес 4");
    }
};

QTEST_GUILESS_MAIN(tst_line_move)
#include "tst_line_move.moc"
