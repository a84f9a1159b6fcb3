// The simulated drive over its pseudo-terminal, driven by the project's Modbus client.
#include "modbus/ModbusClient.h"
#include "model/base/AddressList.h"
#include "sim/DriveSim.h"
#include "model/series/SeriesCatalog.h"
#include "tests/ClientFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <optional>

// Both types are declared as metatypes so that QTest::addColumn and QFETCH can carry them through
// the data-driven tests below.
Q_DECLARE_METATYPE(SimLine)
Q_DECLARE_METATYPE(DriveSim::Fault)

namespace {

// Register addresses the tests touch, named by the parameter codes they hold.
constexpr int P008 = 0xF008, P010 = 0xF00A, P007 = 0xF007, P017 = 0xF011, P018 = 0xF012;
constexpr int P414 = 0xF40E, P707 = 0xF707, PD00 = 0xFD00, PD01 = 0xFD01, PD02 = 0xFD02;
// LIVE starts a block of six live values read in one request; FREQUENCY is LIVE + 5, so in such a
// read live[5] is the frequency and live[0] the first value.
constexpr int STATUS = 0x3000, LIVE = 0x1002, FREQUENCY = 0x1007, RUN = 0x2000;

// A small bank with one register of each sort that matters here; P017 and P018 start away
// from their factory value 0 so that the reset shows.
std::vector<SimRegister> bank() {
    // As the tests use these fields: address, starting value, writable, signed, lower and upper
    // limit, a digitwise flag, and a factory value where it differs from the start. {} keeps the
    // starting value, so factory_reset expects P010 back at 5000. PD00..PD02 reset to 5, 3 and 1,
    // which read as 9600 N 1 at address 1 in the tables further down.
    return {
        {P007, 0, true, false, 0, 34, true, {}},        // digitwise
        {P008, 5000, true, false, 0, 32000, false, {}}, // reference 50 Hz
        {P010, 5000, true, false, 0, 32000, false, {}}, // maximum frequency
        {P017, 3, true, false, 0, 65000, false, 0},     // 0.3 s ramps
        {P018, 3, true, false, 0, 65000, false, 0},
        {P414, 0, true, true, 64536, 1000, false, {}}, // signed -1000..1000
        {P707, 352, false, false, 0, 0, false, {}},    // read-only temperature
        {PD00, 0, true, false, 0, 8, false, 5},
        {PD01, 0, true, false, 0, 3, false, 3},
        {PD02, 0, true, false, 0, 247, false, 1},
    };
}

// Any character other than 'E' or 'O' gives no parity, so 'N' and an unexpected letter behave the
// same.
SerialParity parity_of(char c) {
    return c == 'E' ? SerialParity::Even : c == 'O' ? SerialParity::Odd : SerialParity::None;
}

// Only stores the settings. Each caller follows it with Connect(), and a request that nobody
// answers costs the 300 ms time-out before it throws Timeout.
void configure(ModbusClient& client, const QString& port, const SimLine& line, int unit) {
    LineSettings settings;
    settings.port = port;
    settings.baud = line.baud;
    settings.parity = parity_of(line.parity);
    // Any stop-bit count other than 2 becomes one stop bit.
    settings.stop_bits = line.stop_bits == 2 ? SerialStopBits::Two : SerialStopBits::One;
    settings.unit = quint8(unit);
    settings.response_timeout_ms = 300;
    client.Configure(settings);
}

} // namespace

namespace QTest {
// Lets QCOMPARE print both SimLines when they differ. The string is copied with qstrdup because
// QTest releases what toString returns.
template <> char* toString(const SimLine& line) {
    return qstrdup(qPrintable(to_text(line)));
}
} // namespace QTest

// One client serves every test. Each test builds a fresh simulated drive with start() and points
// the client at it; cleanup() closes the client before the drive goes.
class tst_drive_sim : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;
    // Kept across test functions. Its settings persist, so talk_to() keeps the port and line and
    // changes only the unit.
    ModbusClient client;

    // The drive holds bank() unless `table` asks for the QMR table.
    // The client takes a new unit at its next Connect().
    void talk_to(int unit) {
        // The line settings stay as they are, so a drive that has moved to another parity still
        // gets no matching frame.
        client.ChangeUnit(quint8(unit));
        client.Connect(client.settings());
    }

    // With table set, options.registers is left as the caller gave it. The client is configured at
    // the drive's own line and address, so every test starts from a working link.
    void start(DriveSim::Options options = {}, bool table = false) {
        if (!table)
            options.registers = bank();
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        configure(client, sim->port(), options.line, options.address);
        client.Connect(client.settings());
    }

private slots:
    // The client lets go of the port before the drive is destroyed; the next test's start()
    // replaces the sim in any case.
    void cleanup() {
        client.Disconnect();
        sim.reset();
    }

    // Each row differs from the drive's default 57600 N 1 at unit 1 in exactly one setting.
    void wrong_line_settings_get_no_reply_data() {
        QTest::addColumn<SimLine>("client_line");
        QTest::addColumn<int>("unit");
        QTest::newRow("baud") << SimLine{9600, 'N', 1} << 1;
        QTest::newRow("parity") << SimLine{57600, 'E', 1} << 1;
        QTest::newRow("stop bits") << SimLine{57600, 'N', 2} << 1;
        QTest::newRow("address") << SimLine{57600, 'N', 1} << 2;
    }
    void wrong_line_settings_get_no_reply() {
        QFETCH(SimLine, client_line);
        QFETCH(int, unit);
        start();
        configure(client, sim->port(), client_line, unit);
        client.Connect(client.settings());

        // The drive still logs the request, with the unit and line the client used, marked as
        // unanswered.
        const auto error = error_of([&] { client.ReadHoldingRegisters(P010, 1); });
        QVERIFY(error);
        QCOMPARE(error->kind(), ModbusError::Kind::Timeout);
        auto log = sim->requests();
        QCOMPARE(log.size(), 1u);
        QCOMPARE(log[0].unit, unit);
        QCOMPARE(log[0].client_line, client_line);
        QVERIFY(!log[0].answered);

        // The next request at the drive's settings is answered, also right after a frame to
        // another address.
        configure(client, sim->port(), SimLine{}, 1);
        client.Connect(client.settings());
        QCOMPARE(client.ReadHoldingRegisters(P010, 1), std::vector<int>{5000});
        log = sim->requests();
        QCOMPARE(log.size(), 2u);
        QVERIFY(log[1].answered);
    }

    // PD00 picks the speed by its index in the speed table (6 is 19200, 0 is 300). PD01 picks the
    // format (0 is N 2, 1 is E 1, 2 is O 1). PD02 is the address itself.
    void communication_parameters_switch_after_reply_data() {
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("value");
        QTest::addColumn<SimLine>("new_line");
        QTest::addColumn<int>("new_address");
        QTest::newRow("PD00 19200") << PD00 << 6 << SimLine{19200, 'N', 1} << 1;
        QTest::newRow("PD00 300") << PD00 << 0 << SimLine{300, 'N', 1} << 1;
        QTest::newRow("PD01 N 2") << PD01 << 0 << SimLine{57600, 'N', 2} << 1;
        QTest::newRow("PD01 E 1") << PD01 << 1 << SimLine{57600, 'E', 1} << 1;
        QTest::newRow("PD01 O 1") << PD01 << 2 << SimLine{57600, 'O', 1} << 1;
        QTest::newRow("PD02 17") << PD02 << 17 << SimLine{} << 17;
    }
    void communication_parameters_switch_after_reply() {
        QFETCH(int, reg);
        QFETCH(int, value);
        QFETCH(SimLine, new_line);
        QFETCH(int, new_address);
        start();

        // The reply still goes out at the old line, as the log's SimLine{} shows; only afterwards
        // does the drive switch.
        client.WriteSingleRegister(reg, value); // answered at the old settings
        QCOMPARE(sim->line(), new_line);
        QCOMPARE(sim->unit_address(), new_address);
        QCOMPARE(sim->requests().back().line, SimLine{});

        // Rejoins at the new settings and reads back the register just written.
        configure(client, sim->port(), new_line, new_address);
        client.Connect(client.settings());
        QCOMPARE(client.ReadHoldingRegisters(reg, 1), std::vector<int>{value});
        QCOMPARE(sim->requests().back().line, new_line);
    }

    // The drive starts at every speed and format its communication parameters can select.
    void start_settings_show_in_communication_parameters_data() {
        QTest::addColumn<SimLine>("line");
        QTest::addColumn<int>("pd00");
        QTest::addColumn<int>("pd01");
        // 9 speeds times 4 formats give 36 rows; b and f are the expected PD00 and PD01. For
        // example, 19200 E 1 expects 6 and 1.
        const int bauds[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600};
        const SimLine formats[] = {{0, 'N', 2}, {0, 'E', 1}, {0, 'O', 1}, {0, 'N', 1}};
        for (int b = 0; b < 9; ++b)
            for (int f = 0; f < 4; ++f) {
                const SimLine line{bauds[b], formats[f].parity, formats[f].stop_bits};
                QTest::newRow(qPrintable(to_text(line))) << line << b << f;
            }
    }
    void start_settings_show_in_communication_parameters() {
        QFETCH(SimLine, line);
        QFETCH(int, pd00);
        QFETCH(int, pd01);
        DriveSim::Options options;
        options.line = line;
        // Address 5 differs from the default 1, so PD02 proves the start options reached the
        // registers.
        options.address = 5;
        start(options, true);
        QCOMPARE(client.ReadHoldingRegisters(PD00, 3), (std::vector<int>{pd00, pd01, 5}));
    }

    // Two drives on one line: each answers at its own address and settings, keeps its own
    // registers, and changes its own line; nobody answers a third address.
    void several_drives_on_one_line() {
        // Adds a second drive at address 7. Drive index 0 is the one at address 1, and index 1 is
        // the one at 7.
        DriveSim::Options options;
        options.more_addresses = {7};
        start(options, true);
        QCOMPARE(sim->drive_count(), 2);
        QCOMPARE(client.ReadHoldingRegisters(PD02, 1), std::vector<int>{1});
        // Goes to drive 0 only: further down, drive 0 holds 4000 while drive 1 still reads 5000.
        client.WriteSingleRegister(P010, 4000);

        talk_to(7);
        QCOMPARE(client.ReadHoldingRegisters(PD02, 1), std::vector<int>{7});
        QCOMPARE(client.ReadHoldingRegisters(P010, 1), std::vector<int>{5000});
        client.WriteSingleRegister(P008, 2500);
        QCOMPARE(sim->reg(P008, 1), quint16(2500));
        QCOMPARE(sim->reg(P008, 0), quint16(5000));
        QCOMPARE(sim->reg(P010, 0), quint16(4000));
        QCOMPARE(sim->requests().back().drive, 1);

        // No drive sits at 3; the request times out and the log marks it with drive -1.
        talk_to(3);
        auto error = error_of([&] { client.ReadHoldingRegisters(P010, 1); });
        QVERIFY(error && error->kind() == ModbusError::Kind::Timeout);
        QCOMPARE(sim->requests().back().drive, -1);

        // Run the second drive; the first stays at standstill.
        talk_to(7);
        // Run command 1 puts drive 7's status at 1 while drive 1 keeps its standstill status 3.
        client.WriteSingleRegister(RUN, 1);
        QCOMPARE(client.ReadHoldingRegisters(STATUS, 1), std::vector<int>{1});
        talk_to(1);
        QCOMPARE(client.ReadHoldingRegisters(STATUS, 1), std::vector<int>{3});

        // The second drive goes to even parity; the first still talks at 57600 N 1.
        talk_to(7);
        // PD01 = 1 is E 1. Drive 7 answers at N 1 and then switches, so the next read at N 1 gets
        // no reply while drive 1 still answers.
        client.WriteSingleRegister(PD01, 1);
        QCOMPARE(sim->line(1), (SimLine{57600, 'E', 1}));
        QCOMPARE(sim->line(0), SimLine{});
        error = error_of([&] { client.ReadHoldingRegisters(P008, 1); });
        QVERIFY(error && error->kind() == ModbusError::Kind::Timeout);
        talk_to(1);
        QCOMPARE(client.ReadHoldingRegisters(P008, 1), std::vector<int>{5000});
        configure(client, sim->port(), {57600, 'E', 1}, 7);
        client.Connect(client.settings());
        QCOMPARE(client.ReadHoldingRegisters(P008, 1), std::vector<int>{2500});

        // Its factory reset leaves the first drive as it was.
        client.WriteSingleRegister(0x1F00, 0);
        client.WriteSingleRegister(0x1F01, 1);
        QCOMPARE(sim->line(1), (SimLine{9600, 'N', 1}));
        QCOMPARE(sim->unit_address(1), 1);
        QCOMPARE(sim->reg(P008, 1), quint16(5000));
        QCOMPARE(sim->unit_address(0), 1);
        QCOMPARE(sim->reg(P010, 0), quint16(4000));
        // Only two drives exist, so index 2 throws.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, sim->reg(P010, 2));
    }

    // Accepted lists hold addresses 1..247 with inclusive, ascending ranges and spaces around
    // parts. Zero, anything past 247, a downward range, a duplicate, an empty part, an open range
    // or a word refuses the whole text.
    void address_lists_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("addresses"); // empty: refused
        QTest::newRow("one") << "7" << QList<int>{7};
        QTest::newRow("list") << "1,7" << QList<int>{1, 7};
        QTest::newRow("ranges") << " 1-3, 9 ,247" << QList<int>{1, 2, 3, 9, 247};
        QTest::newRow("zero") << "0" << QList<int>{};
        QTest::newRow("past 247") << "240-248" << QList<int>{};
        QTest::newRow("downwards") << "5-3" << QList<int>{};
        QTest::newRow("twice") << "1-3,2" << QList<int>{};
        QTest::newRow("empty part") << "1,,2" << QList<int>{};
        QTest::newRow("open range") << "3-" << QList<int>{};
        QTest::newRow("word") << "все" << QList<int>{};
    }
    void address_lists() {
        QFETCH(QString, text);
        QFETCH(QList<int>, addresses);
        // A refused text yields no value, which value_or turns into the empty list the data rows
        // expect.
        QCOMPARE(parse_address_list(text).value_or(QList<int>{}), addresses);
    }

    // Exception 0 means the write is accepted, 2 that the register cannot be written at all, and 3
    // a value outside its limits. 64536 is -1000 as a 16-bit two's complement word, so 64535 lies
    // below it. P007 is limited digit by digit against 34: 24 passes, while 15 fails on its units
    // digit 5 > 4.
    void write_limits_data() {
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("exception");
        QTest::newRow("upper limit") << P010 << 32000 << 0;
        QTest::newRow("above upper limit") << P010 << 32001 << 3;
        QTest::newRow("signed -1000") << P414 << 64536 << 0;
        QTest::newRow("signed below -1000") << P414 << 64535 << 3;
        QTest::newRow("signed above 1000") << P414 << 1001 << 3;
        QTest::newRow("digits within 34") << P007 << 24 << 0;
        QTest::newRow("digit above its limit") << P007 << 15 << 3;
        QTest::newRow("read-only") << P707 << 300 << 2;
        QTest::newRow("no such register") << 0xF0FF << 1 << 2;
        QTest::newRow("live value") << LIVE << 1 << 2;
        QTest::newRow("run command 5") << RUN << 5 << 3;
        QTest::newRow("reset step 2 alone") << 0x1F01 << 1 << 3;
    }
    // An accepted write must land exactly as sent.
    void write_limits() {
        QFETCH(int, reg);
        QFETCH(int, value);
        QFETCH(int, exception);
        start();
        const auto error = error_of([&] { client.WriteSingleRegister(reg, value); });
        QCOMPARE(error ? error->exception_code() : 0, exception);
        if (exception == 0)
            QCOMPARE(int(sim->reg(reg)), value);
    }

    // PD00 = 6 moves the drive to 19200 after it answers, so the client follows before it sends
    // the reset sequence.
    void factory_reset() {
        start();
        client.WriteSingleRegister(P010, 4000);
        client.WriteSingleRegister(PD00, 6);
        configure(client, sim->port(), {19200, 'N', 1}, 1);
        client.Connect(client.settings());

        client.WriteSingleRegister(0x1F00, 0);
        client.WriteSingleRegister(0x1F01, 1); // answered at 19200
        QCOMPARE(sim->line(), (SimLine{9600, 'N', 1}));
        QCOMPARE(sim->unit_address(), 1);
        QCOMPARE(sim->reg(P010), quint16(5000)); // its starting value is its factory value
        QCOMPARE(sim->reg(P017), quint16(0));
        QCOMPARE(sim->reg(P707), quint16(352)); // read-only: untouched

        configure(client, sim->port(), {9600, 'N', 1}, 1);
        client.Connect(client.settings());
        // 5, 3, 1 index 9600 in the speed table, N 1 in the format table and address 1, which
        // matches the line the client just rejoined.
        QCOMPARE(client.ReadHoldingRegisters(PD00, 3), (std::vector<int>{5, 3, 1}));
    }

    // At standstill the status reads 3 and live[5], the frequency, reads 0; live[0] is the DC bus
    // in tenths of a volt.
    void motor_follows_run_commands() {
        start();
        QCOMPARE(client.ReadHoldingRegisters(STATUS, 1), std::vector<int>{3});
        std::vector<int> live = client.ReadHoldingRegisters(LIVE, 6);
        QCOMPARE(live.size(), 6u);
        QVERIFY(live[0] > 5000 && live[0] < 5800); // DC bus near 540 V at standstill
        QCOMPARE(live[5], 0);

        client.WriteSingleRegister(RUN, 1);
        QCOMPARE(client.ReadHoldingRegisters(STATUS, 1), std::vector<int>{1});
        // QTRY because the frequency climbs along the ramp; it settles at 5000, matching P008's
        // reference.
        QTRY_COMPARE(client.ReadHoldingRegisters(FREQUENCY, 1), std::vector<int>{5000});
        live = client.ReadHoldingRegisters(LIVE, 6);
        QCOMPARE(live[1], 380); // full voltage at the rated frequency
        QVERIFY(live[2] > 0 && live[3] > 0 && live[4] > 0);

        // Run command 2 reverses, and the status reads 2 once the direction has changed.
        client.WriteSingleRegister(RUN, 2); // reverse: down through zero and up again
        QTRY_COMPARE(client.ReadHoldingRegisters(STATUS, 1), std::vector<int>{2});
        QTRY_COMPARE(client.ReadHoldingRegisters(FREQUENCY, 1), std::vector<int>{5000});

        client.WriteSingleRegister(RUN, 6);
        QTRY_COMPARE(client.ReadHoldingRegisters(STATUS, 1), std::vector<int>{3});
        live = client.ReadHoldingRegisters(LIVE, 6);
        // live[0] is left out because the DC bus stays charged at standstill.
        QCOMPARE((std::vector<int>(live.begin() + 1, live.end())),
                 (std::vector<int>{0, 0, 0, 0, 0}));
    }

    // Setting a live value or the status through the sim pins it: run command 1 is accepted, yet
    // the reads still return exactly the pinned numbers.
    void pinned_live_values() {
        start();
        const int values[] = {540, 220, 125, 55, 500, 5000};
        for (int i = 0; i < 6; ++i)
            sim->set_reg(LIVE + i, quint16(values[i]));
        sim->set_reg(STATUS, 7);
        client.WriteSingleRegister(RUN, 1); // the model runs but no longer drives them
        QCOMPARE(client.ReadHoldingRegisters(LIVE, 6), std::vector<int>(values, values + 6));
        QCOMPARE(client.ReadHoldingRegisters(STATUS, 1), std::vector<int>{7});
    }

    // As used here, the fault fields are: action, function code (0 for any, 3 for a read, 6 for a
    // write), register (-1 for any), request number counted over all requests (0 for any), once,
    // then an extra value and a delay. The last row shows the counting: its third request is a
    // write, so the read-only fault never fires, and being tied to request 3 it does not move on
    // to a later read.
    void faults_match_data() {
        using A = DriveSim::FaultAction;
        QTest::addColumn<DriveSim::Fault>("fault");
        QTest::addColumn<QString>("requests"); // r: read P008, w: write P008, R: read P010
        QTest::addColumn<QString>("answered");
        QTest::newRow("third request once")
            << DriveSim::Fault{A::NoReply, 0, -1, 3, true, 0, 0} << "rrrr"
            << "yyny";
        QTest::newRow("second on, always")
            << DriveSim::Fault{A::NoReply, 0, -1, 2, false, 0, 0} << "rrr"
            << "ynn";
        QTest::newRow("one register, always")
            << DriveSim::Fault{A::NoReply, 0, P010, 0, false, 0, 0} << "rRRr"
            << "ynny";
        QTest::newRow("writes only") << DriveSim::Fault{A::NoReply, 6, -1, 0, true, 0, 0} << "rwrw"
                                     << "ynyy";
        QTest::newRow("reads from the third request on")
            << DriveSim::Fault{A::NoReply, 3, -1, 3, false, 0, 0} << "rwrwr"
            << "yynyn";
        QTest::newRow("third request is no read")
            << DriveSim::Fault{A::NoReply, 3, -1, 3, true, 0, 0} << "rrwrr"
            << "yyyyy";
    }
    void faults_match() {
        QFETCH(DriveSim::Fault, fault);
        QFETCH(QString, requests);
        QFETCH(QString, answered);
        start();
        sim->add_fault(fault);
        // Each request runs inside error_of, so an unanswered one does not end the test; the
        // outcome is taken from the drive's log.
        for (const QChar r : requests) {
            error_of([&] {
                if (r == u'w')
                    client.WriteSingleRegister(P008, 4000);
                else
                    client.ReadHoldingRegisters(r == u'R' ? P010 : P008, 1);
            });
        }
        QString seen;
        for (const auto& request : sim->requests())
            seen += request.answered ? u'y' : u'n';
        QCOMPARE(seen, answered);
    }

    // A block read is served as a drive serves it: the values of a range wholly of mapped
    // registers, exception 2 when any register of the range is unmapped; a drive that reads
    // one register at a time refuses every longer read.
    void block_reads() {
        // With the full table, 0xF015 for 3 spans 0xF015..0xF017, and the unmapped 0xF016 inside
        // it fails the whole read with exception 2.
        start({}, true);
        sim->set_reg(P017, 111);
        sim->set_reg(P018, 222);
        QCOMPARE(client.ReadHoldingRegisters(P017, 2), std::vector<int>({111, 222}));
        // P022 (0xF016) does not exist between P021 and P023.
        const auto unmapped = error_of([&] { client.ReadHoldingRegisters(0xF015, 3); });
        QVERIFY(unmapped);
        QCOMPARE(unmapped->kind(), ModbusError::Kind::ExceptionReply);
        QCOMPARE(unmapped->exception_code(), 2);

        client.Disconnect();
        DriveSim::Options single;
        single.single_reads_only = true;
        // The client is disconnected before the old sim goes. The new drive refuses any read of
        // more than one register with exception 3, but still answers one register at a time.
        start(single, true);
        const auto refused = error_of([&] { client.ReadHoldingRegisters(P017, 2); });
        QVERIFY(refused);
        QCOMPARE(refused->exception_code(), 3);
        QCOMPARE(client.ReadHoldingRegisters(P018, 1), std::vector<int>({int(sim->reg(P018))}));
    }

    void fault_on_a_register_inside_a_read() {
        start();
        // 0x1004 lies inside LIVE's six registers 0x1002..0x1007, so the whole block read fails
        // with the fault's code 4. Being set once, the fault lets the next read through.
        sim->add_fault({DriveSim::FaultAction::Exception, 3, 0x1004, 0, true, 4, 0});
        const auto error = error_of([&] { client.ReadHoldingRegisters(LIVE, 6); });
        QVERIFY(error);
        QCOMPARE(error->exception_code(), 4);
        QCOMPARE(client.ReadHoldingRegisters(LIVE, 6).size(), 6u); // once only
    }

    void clamped_write() {
        start();
        // The first write to P010 is stored as 3000 without an error. The fault fires once, so the
        // second write keeps 4000.
        sim->add_fault({DriveSim::FaultAction::ClampWrite, 0, P010, 0, true, 3000, 0});
        client.WriteSingleRegister(P010, 4000);
        QCOMPARE(client.ReadHoldingRegisters(P010, 1), std::vector<int>{3000});
        client.WriteSingleRegister(P010, 4000);
        QCOMPARE(client.ReadHoldingRegisters(P010, 1), std::vector<int>{4000});
    }

    // A client that reconnects with parity on must find a pty that accepts its settings
    // again (glibc refuses a tcsetattr that changes nothing the pty keeps).
    void reconnect_with_parity_data() {
        QTest::addColumn<char>("parity");
        QTest::newRow("even") << 'E';
        QTest::newRow("odd") << 'O';
    }
    // Reconnects three ways: without closing, after Disconnect, and after another program has
    // changed the pty's settings and closed it.
    void reconnect_with_parity() {
        QFETCH(char, parity);
        DriveSim::Options options;
        options.line.parity = parity;
        start(options);
        QCOMPARE(client.ReadHoldingRegisters(P010, 1), std::vector<int>{5000});
        client.Connect(client.settings());
        QCOMPARE(client.ReadHoldingRegisters(P010, 1), std::vector<int>{5000});
        client.Disconnect();
        client.Connect(client.settings());
        QCOMPARE(client.ReadHoldingRegisters(P010, 1), std::vector<int>{5000});
        client.Disconnect();

        // A program that leaves the port as it set it, without restoring what it found.
        const int fd = ::open(qPrintable(sim->port()), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        // Zero-initialised, so only the flags set below are on; no stop-bit or other flag from the
        // drive's setting survives.
        termios t{}; // exactly what libmodbus asks for
        ::cfsetispeed(&t, B57600);
        ::cfsetospeed(&t, B57600);
        t.c_cflag |= CREAD | CLOCAL | CS8 | PARENB | (parity == 'O' ? PARODD : 0);
        t.c_iflag = INPCK;
        QCOMPARE(::tcsetattr(fd, TCSANOW, &t), 0);
        ::close(fd);

        // The drive puts its pty back once nobody holds it.
        QTRY_VERIFY(!error_of([&] { client.Connect(client.settings()); }));
        QCOMPARE(client.ReadHoldingRegisters(P010, 1), std::vector<int>{5000});
    }

    void unplug_and_plug_again() {
        DriveSim::Options options;
        // The process id in the name keeps concurrent test runs from sharing a link.
        options.link = QDir::temp().filePath(QStringLiteral("tst_drive_sim_%1").arg(getpid()));
        start(options);
        QVERIFY(QFileInfo(options.link).isSymLink());

        // Unplugging removes the link and makes requests fail; start() plugs it in again, and
        // destroying the sim removes the link for good.
        sim->unplug();
        QVERIFY(!sim->plugged());
        QVERIFY(!QFileInfo(options.link).isSymLink());
        QVERIFY(error_of([&] { client.ReadHoldingRegisters(P010, 1); }));

        sim->start();
        client.Connect(client.settings());
        QCOMPARE(client.ReadHoldingRegisters(P010, 1), std::vector<int>{5000});
        sim.reset();
        QVERIFY(!QFileInfo(options.link).isSymLink());
    }

    void stops_while_holding_a_late_reply() {
        start();
        // The reply is held back 3600 * 1000 ms, one hour, while the client gives up after 300 ms.
        sim->add_fault({DriveSim::FaultAction::LateReply, 0, -1, 0, true, 0, 3600 * 1000});
        QVERIFY(error_of([&] { client.ReadHoldingRegisters(P010, 1); }));
        sim->stop(); // must not wait for the reply's hour to pass
        QVERIFY(!sim->plugged());
    }

    // With wire time on, replies are paced at the line's speed. At 9600 E 1 plus 20 ms, a single
    // write, a single read and a six-register read still fit within the client's 300 ms.
    void paced_replies() {
        DriveSim::Options options;
        options.line = {9600, 'E', 1};
        options.wire_time = true;
        options.reply_delay_ms = 20;
        start(options);
        client.WriteSingleRegister(P010, 4000);
        QCOMPARE(client.ReadHoldingRegisters(P010, 1), std::vector<int>{4000});
        QCOMPARE(client.ReadHoldingRegisters(LIVE, 6).size(), 6u);
    }

    // QMR_DRIVE_SIM_EXE names the built simulator. Its first output line is a banner that must
    // name the link, the line as "19200 E 1" and both addresses; --verbose writes a trace of
    // requests to standard error.
    void executable_serves_until_terminated() {
        const QString link =
            QDir::temp().filePath(QStringLiteral("tst_drive_sim_exe_%1").arg(getpid()));
        QProcess process;
        process.start(QStringLiteral(QMR_DRIVE_SIM_EXE),
                      {QStringLiteral("--link"), link, QStringLiteral("--baud"),
                       QStringLiteral("19200"), QStringLiteral("--parity"), QStringLiteral("E"),
                       QStringLiteral("--address"), QStringLiteral("7,9"),
                       QStringLiteral("--verbose")});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY(process.canReadLine());
        const QString banner = QString::fromUtf8(process.readAll());
        QVERIFY2(banner.contains(link) && banner.contains(QStringLiteral("19200 E 1")) &&
                     banner.contains(QStringLiteral("адреса 7, 9")),
                 qPrintable(banner));

        configure(client, link, {19200, 'E', 1}, 7);
        client.Connect(client.settings());
        QCOMPARE(client.ReadHoldingRegisters(0x3000, 1), std::vector<int>{3});
        client.ChangeUnit(9);
        client.Connect(client.settings());
        QCOMPARE(client.ReadHoldingRegisters(PD02, 1), std::vector<int>{9});
        client.Disconnect();

        // On Unix, terminate() sends SIGTERM. The process must then exit normally with code 0 and
        // remove its link.
        process.terminate(); // SIGTERM
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(!QFileInfo(link).isSymLink());
        const QString trace = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(trace.contains(QStringLiteral("чтение 0x3000")), qPrintable(trace));
    }

    // Settings the drive cannot hold in PD00..PD02 are refused before anything starts.
    void executable_refuses_settings_the_drive_lacks() {
        // 115200 is not among the nine speeds, E with 2 stop bits is not among the four formats,
        // and "1,1" repeats an address. Each is expected to end with exit code 2.
        const QStringList refused[] = {
            {QStringLiteral("--baud"), QStringLiteral("115200")},
            {QStringLiteral("--parity"), QStringLiteral("E"), QStringLiteral("--stop-bits"),
             QStringLiteral("2")},
            {QStringLiteral("--address"), QStringLiteral("1,1")},
        };
        for (const QStringList& arguments : refused) {
            QProcess process;
            process.start(QStringLiteral(QMR_DRIVE_SIM_EXE), arguments);
            QVERIFY(process.waitForFinished());
            QVERIFY2(process.exitCode() == 2, qPrintable(arguments.join(u' ')));
        }
    }

    // Every parameter in the series table must answer a one-register read. 8, 3, 1 index 57600, N
    // 1 and address 1, and the read-only P707 refuses a write with exception 2.
    void default_bank_is_the_drive_table() {
        start({}, true);
        for (const ParamDef& row : qmr_series().params)
            QVERIFY2(client.ReadHoldingRegisters(row.address, 1).size() == 1, qPrintable(row.code));
        // A drive that talks at 57600 N 1 as address 1 says so in PD00..PD02.
        QCOMPARE(client.ReadHoldingRegisters(PD00, 3), (std::vector<int>{8, 3, 1}));
        QVERIFY(sim->reg(P707) != 0);
        const auto error = error_of([&] { client.WriteSingleRegister(P707, 1); });
        QVERIFY(error);
        QCOMPARE(error->exception_code(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_drive_sim)
#include "tst_drive_sim.moc"
