// The Modbus client against the simulated drive over its pseudo-terminal.
#include "modbus/ModbusClient.h"
#include "modbus/SerialPortLock.h"
#include "sim/DriveSim.h"
#include "tests/ClientFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <unistd.h>

#include <optional>

// QFETCH in damaged_crc reads DriveSim::Transport out of the data table, which needs the type
// registered with Qt's meta-type system. The same is done for DriveSim::Fault.
Q_DECLARE_METATYPE(DriveSim::Fault)
Q_DECLARE_METATYPE(DriveSim::Transport)

namespace {

// These are the register addresses the tests name by parameter code. tst_model's read_address
// gives P010 the same 0xF00A.
constexpr int P008 = 0xF008, P010 = 0xF00A, P707 = 0xF707, PD00 = 0xFD00;
// This is the first of six consecutive registers that round_trip fills in the simulator and reads
// back as one block.
constexpr int LIVE = 0x1002;

// Counts the entries under /proc/self/fd, which is the number of descriptors this process holds.
// reconnects_leak_no_descriptor compares the counts taken before and after.
int open_descriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

} // namespace

// Each test gets a fresh simulator from init(), and cleanup() disconnects and drops it. The one
// ModbusClient member is reconnected in every init(), so a test may change its settings without
// affecting the next test.
class tst_modbus_client : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;
    // This is the simulator's line under a temporary path that includes the process id. Two runs
    // at the same time therefore do not share a link.
    ModbusClient client;
    QString link;

    // Function 3 reads `value` registers from `reg`, function 6 writes `value` into it; what
    // the client threw.
    std::optional<ModbusError> request_error(int function, int reg, int value) {
        // For function 3, `value` is a register count. For any other function it is the value
        // written with function 6, so rows in a data table can use either request through one
        // column set.
        return error_of([&] {
            if (function == 3)
                client.ReadHoldingRegisters(reg, value);
            else
                client.WriteSingleRegister(reg, value);
        });
    }

private slots:
    void init() {
        // This is a second link path, not the pseudo-terminal device. Tests that need the device
        // name itself ask sim->pty_path().
        link = QDir::temp().filePath(QStringLiteral("tst_modbus_client_%1").arg(getpid()));
        DriveSim::Options options;
        options.link = link;
        // client_bank() seeds the registers the tests read back. The tests expect P010 = 5000,
        // P008 = 4500, P707 = 352, and 8, 3, 1 from PD00 onward.
        options.registers = client_bank();
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        LineSettings line;
        line.port = link;
        line.baud = 57600;
        line.parity = SerialParity::None;
        line.stop_bits = SerialStopBits::One;
        line.unit = 1;
        // With 300 ms, fault tests finish quickly. no_reply expects this figure to appear in the
        // time-out message.
        line.response_timeout_ms = 300;
        // Every test starts connected at 57600 bit/s, 8N1, to unit 1. requests_need_an_open_line
        // disconnects on purpose.
        client.Connect(line);
    }
    // The client must disconnect first so that it lets go of the port, and its lock, before the
    // simulator that owns the line is destroyed.
    void cleanup() {
        client.Disconnect();
        sim.reset();
    }

    void round_trip() {
        client.WriteSingleRegister(P010, 4000);
        QCOMPARE(sim->reg(P010), quint16(4000));
        QCOMPARE(client.ReadHoldingRegisters(P010, 1), std::vector<int>{4000});

        // The top value 65535 shows that a raw register comes back unsigned, not as -1.
        const int live[] = {540, 220, 125, 55, 500, 65535};
        for (int i = 0; i < 6; ++i)
            sim->set_reg(LIVE + i, quint16(live[i]));
        QCOMPARE(client.ReadHoldingRegisters(LIVE, 6), std::vector<int>(live, live + 6));
        QCOMPARE(client.ReadHoldingRegisters(PD00, 3), (std::vector<int>{8, 3, 1}));

        // The log holds four requests: the write of P010, its read-back, the six-register read at
        // LIVE, and the read at PD00. Entry 2 is therefore the LIVE read, whose value field is the
        // count 6.
        const auto log = sim->requests();
        QCOMPARE(log.size(), 4u);
        QCOMPARE(log[0].function, 6);
        QCOMPARE(log[0].address, P010);
        QCOMPARE(log[0].value, 4000);
        QCOMPARE(log[2].function, 3);
        QCOMPARE(log[2].value, 6);
    }

    // Each row breaks the connection in one way. The text column is a fragment the PortOpen
    // message must contain.
    void connect_failures_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("text");
        QTest::newRow("no such port")
            << "/dev/qmr-no-such-port" << 57600 << 1 << "такого порта нет";
        QTest::newRow("not a serial port")
            << "/dev/null" << 57600 << 1 << "не последовательный порт";
        // An empty port means the working link, so only the baud rate is at fault. 14400 is a rate
        // the port refuses.
        QTest::newRow("baud the port cannot do") << "" << 14400 << 1 << "14400 бит/с";
        // Unit addresses run up to 247, so 250 is refused on the simulator's working link.
        QTest::newRow("address above 247") << "" << 57600 << 250 << "адрес ПЧ 250";
    }
    void connect_failures() {
        QFETCH(QString, port);
        QFETCH(int, baud);
        QFETCH(int, unit);
        QFETCH(QString, text);
        LineSettings line = client.settings();
        // An empty port in the row keeps the simulator's link, so only the baud rate or the unit
        // is at fault.
        line.port = port.isEmpty() ? link : port;
        line.baud = baud;
        line.unit = unit;
        const auto error = error_of([&] { client.Connect(line); });
        QVERIFY(error);
        QCOMPARE(error->kind(), ModbusError::Kind::PortOpen);
        QVERIFY2(error->message().contains(text), qPrintable(error->message()));
        // Whatever the cause, the message also names the port that was tried.
        QVERIFY(error->message().contains(client.settings().port));
        QVERIFY(!client.Connected());
    }

    // This needs a non-root user: root would open the port despite the cleared permissions, so the
    // test is skipped for root.
    void permission_denied_names_the_group() {
        if (::geteuid() == 0)
            QSKIP("root opens every port");
        // Clearing every permission bit on the device makes the reopen fail with a denied-access
        // error. The client's message is expected to name the dialout group.
        QVERIFY(QFile::setPermissions(sim->pty_path(), QFileDevice::Permissions{}));
        const auto error = error_of([&] { client.Connect(client.settings()); });
        QVERIFY(error);
        QCOMPARE(error->kind(), ModbusError::Kind::PortOpen);
        QVERIFY2(error->message().contains(u"dialout"), qPrintable(error->message()));
    }

    // When `injected` is 0, the simulator's own register rules produce the exception: a missing
    // register or a read-only one gives code 2, and 40000 above P010's limit gives code 3. Any
    // other value forces that exception code through a fault.
    void exception_replies_data() {
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("injected");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("meaning");
        QTest::newRow("read of a missing register")
            << 3 << 0xF0FF << 1 << 0 << 2 << "недопустимый адрес регистра";
        QTest::newRow("write of a read-only register")
            << 6 << P707 << 1 << 0 << 2 << "недопустимый адрес регистра";
        QTest::newRow("write above the limit")
            << 6 << P010 << 40000 << 0 << 3 << "недопустимое значение";
        // Codes 4 and 1 are forced by a fault rather than earned by the request. Code 6 has no
        // message text of its own, so the message falls back to its number.
        QTest::newRow("device failure") << 3 << P010 << 1 << 4 << 4 << "отказ устройства";
        QTest::newRow("illegal function") << 6 << P010 << 1 << 1 << 1 << "недопустимая функция";
        QTest::newRow("code without a meaning") << 3 << P010 << 1 << 6 << 6 << "код исключения 6";
    }
    void exception_replies() {
        QFETCH(int, function);
        QFETCH(int, reg);
        QFETCH(int, value);
        QFETCH(int, injected);
        QFETCH(int, code);
        QFETCH(QString, meaning);
        // The sixth field of the fault carries the exception code that the simulator answers with.
        if (injected != 0)
            sim->add_fault({DriveSim::FaultAction::Exception, 0, -1, 0, true, injected, 0});

        const auto error = request_error(function, reg, value);
        QVERIFY(error);
        QCOMPARE(error->kind(), ModbusError::Kind::ExceptionReply);
        QCOMPARE(error->exception_code(), code);
        const QString text = error->message();
        QVERIFY2(text.contains(meaning), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("адрес ПЧ 1")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("функция %1").arg(function)), qPrintable(text));
        // The register appears in upper-case hex, so 0xF00A is written "0xF00A", not "0xf00a".
        QVERIFY2(text.contains(QStringLiteral("регистр 0x") + QString::number(reg, 16).toUpper()),
                 qPrintable(text));
        // The exchange was complete: the next request is answered at once.
        QCOMPARE(client.ReadHoldingRegisters(P008, 1), std::vector<int>{4500});
    }

    // Each row is a request the client must refuse before anything reaches the line. The test
    // checks this through the simulator's empty request log.
    void requests_refused_before_sending_data() {
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("value");
        QTest::newRow("no registers") << 3 << P010 << 0;
        // A function 3 read takes at most 125 registers, so 126 is refused.
        QTest::newRow("126 registers") << 3 << 0 << 126;
        // Two registers from 0xFFFF would run to 0x10000, past the 16-bit address space.
        QTest::newRow("past the last register") << 3 << 0xFFFF << 2;
        QTest::newRow("negative register") << 3 << -1 << 1;
        // Rows 276 to 278 go to function 6, where the third column is the value written. Registers
        // and values alike must fit in 0..65535.
        QTest::newRow("register above 65535") << 6 << 0x10000 << 1;
        QTest::newRow("negative value") << 6 << P010 << -1;
        QTest::newRow("value above 65535") << 6 << P010 << 65536;
    }
    void requests_refused_before_sending() {
        QFETCH(int, function);
        QFETCH(int, reg);
        QFETCH(int, value);
        const auto error = request_error(function, reg, value);
        QVERIFY(error);
        QCOMPARE(error->kind(), ModbusError::Kind::InvalidRequest);
        // The empty log proves that the refusal happened in the client, not by an exception reply.
        QVERIFY(sim->requests().empty());
    }

    // Disconnecting first means the client must report NotConnected itself, and the empty log
    // shows that nothing was sent.
    void requests_need_an_open_line() {
        client.Disconnect();
        QVERIFY(!client.Connected());
        const auto error = error_of([&] { client.ReadHoldingRegisters(P010, 1); });
        QVERIFY(error);
        QCOMPARE(error->kind(), ModbusError::Kind::NotConnected);
        QVERIFY(sim->requests().empty());
    }

    void no_reply() {
        // Only requests to P010 are silenced. The later read of P010 is still expected to return
        // the bank's 5000, so the fault does not silence every later request.
        sim->add_fault({DriveSim::FaultAction::NoReply, 0, P010, 0, true, 0, 0});
        const auto error = error_of([&] { client.ReadHoldingRegisters(P010, 1); });
        QVERIFY(error);
        QCOMPARE(error->kind(), ModbusError::Kind::Timeout);
        // The time-out message must carry both the configured 300 ms and the register, in the
        // client's upper-case hex form.
        QVERIFY2(error->message().contains(QStringLiteral("не ответил за 300 мс")) &&
                     error->message().contains(QStringLiteral("регистр 0xF00A")),
                 qPrintable(error->message()));
        QCOMPARE(client.ReadHoldingRegisters(P010, 1), std::vector<int>{5000});
    }

    // A damaged reply is told by its CRC wherever RTU framing carries it: on the serial line and
    // through a gateway that passes RTU frames over TCP (Modbus TCP carries no CRC).
    void damaged_crc_data() {
        QTest::addColumn<DriveSim::Transport>("transport");
        QTest::newRow("serial line") << DriveSim::Transport::Pty;
        QTest::newRow("RTU over TCP") << DriveSim::Transport::RtuOverTcp;
    }
    // The serial row uses the fixture from init() as it is. Any other transport replaces both
    // simulator and connection before the fault is added.
    void damaged_crc() {
        QFETCH(DriveSim::Transport, transport);
        if (transport != DriveSim::Transport::Pty) {
            // The client lets go of the pseudo-terminal before the old simulator is destroyed by
            // the reassignment below.
            client.Disconnect();
            DriveSim::Options options;
            options.registers = client_bank();
            options.transport = transport;
            sim = std::make_unique<DriveSim>(options);
            sim->start();
            LineSettings line;
            // For this transport, the port string comes from the simulator rather than from a link
            // path.
            line.port = sim->port();
            line.response_timeout_ms = 300;
            client.Connect(line);
        }
        // The bad CRC is aimed at a function 3 request to P010. The following read of P010 must
        // still succeed with 5000.
        sim->add_fault({DriveSim::FaultAction::BadCrc, 3, P010, 0, true, 0, 0});
        const auto error = error_of([&] { client.ReadHoldingRegisters(P010, 1); });
        QVERIFY(error);
        QCOMPARE(error->kind(), ModbusError::Kind::BadReply);
        QVERIFY2(error->message().contains(u"CRC"), qPrintable(error->message()));
        QCOMPARE(client.ReadHoldingRegisters(P010, 1), std::vector<int>{5000});
    }

    // A read reply carries no register address: a late answer read as the reply to the next
    // request would give that register another register's value.
    void late_reply_is_never_taken_for_a_later_one_data() {
        QTest::addColumn<int>("function");
        QTest::newRow("late read") << 3;
        QTest::newRow("late write") << 6;
    }
    void late_reply_is_never_taken_for_a_later_one() {
        QFETCH(int, function);
        // Half a second either side: the reply misses the time-out for sure and still comes
        // before the settle ends, however loaded the machine.
        LineSettings line = client.settings();
        // The time-out is raised to 1000 ms for this test only; init() restores 300 ms for the
        // next one. Reconnecting with the changed settings is how they take effect.
        line.response_timeout_ms = 1000;
        client.Connect(line);
        // The reply is delayed 1500 ms, which is 500 ms past the 1000 ms time-out.
        sim->add_fault({DriveSim::FaultAction::LateReply, function, P010, 0, true, 0, 1500});
        // A write sends 5000, the value P010 already holds, so the reads below expect 5000
        // whichever row runs.
        const auto error = request_error(function, P010, function == 3 ? 1 : 5000);
        QVERIFY(error);
        QCOMPARE(error->kind(), ModbusError::Kind::Timeout);

        // Each following read asks a different register. If the late P010 reply were taken as the
        // answer to P008, this read would give 5000 instead of 4500.
        QCOMPARE(client.ReadHoldingRegisters(P008, 1), std::vector<int>{4500});
        QCOMPARE(client.ReadHoldingRegisters(P707, 1), std::vector<int>{352});
        QCOMPARE(client.ReadHoldingRegisters(P010, 1), std::vector<int>{5000});
        QCOMPARE(client.ReadHoldingRegisters(PD00, 3), (std::vector<int>{8, 3, 1}));
    }

    // Another address on the open line; a reply that carries the wrong one is told apart. Here
    // it is the late reply to the request before, let through on purpose by the flush.
    void change_unit_and_a_reply_from_another_address() {
        // No device answers at unit 2, so this read can only time out. Switching back to 1 must
        // work on the same open line without reconnecting.
        client.ChangeUnit(2);
        const auto silent = error_of([&] { client.ReadHoldingRegisters(P010, 1); });
        QVERIFY(silent);
        QCOMPARE(silent->kind(), ModbusError::Kind::Timeout);
        client.ChangeUnit(1);
        QCOMPARE(client.ReadHoldingRegisters(P010, 1), std::vector<int>{5000});

        // The 450 ms delay lands 150 ms after the 300 ms time-out. The reply therefore arrives
        // while the next request, now for unit 2, is waiting.
        sim->add_fault({DriveSim::FaultAction::LateReply, 3, P010, 0, true, 0, 450});
        QVERIFY(error_of([&] { client.ReadHoldingRegisters(P010, 1); }));
        client.ChangeUnit(2);
        client.Flush(); // nothing in yet; the pending settle is dropped
        const auto foreign = error_of([&] { client.ReadHoldingRegisters(P010, 1); });
        QVERIFY(foreign);
        // The late reply still carries unit 1, so the client must reject it as coming from another
        // device rather than take it as unit 2's answer.
        QCOMPARE(foreign->kind(), ModbusError::Kind::WrongUnit);
        QVERIFY2(foreign->message().contains(u"другого устройства"),
                 qPrintable(foreign->message()));
        // An address of 248 is over the 247 maximum. The failed change must leave the unit at 2.
        QVERIFY(error_of([&] { client.ChangeUnit(248); }));
        QCOMPARE(client.settings().unit, quint8(2));
    }

    // Once the simulator pulls the line away, a request reports LineError, and a reconnect fails
    // at the port open with the client left disconnected.
    void unplugged_adapter() {
        sim->unplug();
        const auto error = error_of([&] { client.ReadHoldingRegisters(P010, 1); });
        QVERIFY(error);
        QCOMPARE(error->kind(), ModbusError::Kind::LineError);
        QVERIFY2(error->message().contains(u"адаптер"), qPrintable(error->message()));

        const auto reconnect = error_of([&] { client.Connect(client.settings()); });
        QVERIFY(reconnect);
        QCOMPARE(reconnect->kind(), ModbusError::Kind::PortOpen);
        QVERIFY(!client.Connected());
    }

    // The port belongs to the first opener: a second one (here in the same process, so only
    // the lock keeps it out even for root) is refused before it touches the line, and the
    // first goes on polling at its settings.
    void second_opener_is_refused_while_the_first_keeps_polling() {
        // The lock lives in /run/lock under a name derived from the link. The test skips when the
        // fixture's connection left no lock file there.
        const QString lock = QStringLiteral("/run/lock/") + SerialPortLock::lock_name(link);
        if (!QFile::exists(lock))
            QSKIP("this machine has no lock folder this user may write");
        // The lock name ends in the pseudo-terminal's own file name, not the link's. Opening
        // through the link and opening the device therefore collide on one lock.
        QVERIFY(lock.endsWith(QFileInfo(sim->pty_path()).fileName()));
        QFile file(lock);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The lock holds the owner's pid right-justified in ten columns plus a newline. For
        // example, pid 4242 gives six blanks, "4242" and "\n".
        QCOMPARE(file.readAll(), QByteArray::number(::getpid()).rightJustified(10, ' ') + '\n');

        ModbusClient second;
        LineSettings other = client.settings();
        // A different baud is used so that, had the second open touched the line, it would have
        // disturbed the first client's polling.
        other.port = sim->pty_path(); // the device itself, not the link
        other.baud = 9600;
        // Each refusal is followed by a successful read from the first client. After three rounds,
        // the simulator's log holds exactly those three reads and nothing from the second client.
        for (int poll = 0; poll < 3; ++poll) {
            const auto error = error_of([&] { second.Connect(other); });
            QVERIFY(error);
            QCOMPARE(error->kind(), ModbusError::Kind::PortOpen);
            QVERIFY2(error->message().contains(u"порт занят другой программой"),
                     qPrintable(error->message()));
            QVERIFY(error->message().contains(sim->pty_path()));
            QVERIFY(!second.Connected());
            QCOMPARE(client.ReadHoldingRegisters(P010, 1), std::vector<int>{5000});
        }
        QCOMPARE(int(sim->requests().size()), 3);

        client.Disconnect();
        // Disconnect removes the lock, and that is what lets the second client open the same
        // device.
        QVERIFY(!QFile::exists(lock));
        second.Connect(other); // free again once the first has let go
        QVERIFY(second.Connected());
    }

    // A lock file left by a process that is gone is taken over; one of a living process that
    // is not ours keeps the port, and the message names that process.
    void lock_files_of_other_programs() {
        const QString lock = QStringLiteral("/run/lock/") + SerialPortLock::lock_name(link);
        client.Disconnect();
        QFile file(lock);
        if (!file.open(QIODevice::WriteOnly))
            QSKIP("this machine has no lock folder this user may write");

        // `true` exits at once, so its pid most likely names no living process. The client should
        // treat that lock as stale and write its own pid over it.
        QProcess gone;
        gone.start(QStringLiteral("true"));
        QVERIFY(gone.waitForFinished());
        file.write(QByteArray::number(gone.processId()).rightJustified(10, ' ') + '\n');
        file.close();
        client.Connect(client.settings());
        QVERIFY(client.Connected());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The taken-over lock now holds this process's pid. Trimming drops the leading blanks and
        // the newline of the ten-column form.
        QCOMPARE(file.readAll().trimmed(), QByteArray::number(::getpid()));
        file.close();
        client.Disconnect();
        QVERIFY(!QFile::exists(lock));

        // `sleep 30` stays alive for the whole test, so its lock must hold even though it is not
        // this program.
        QProcess living;
        living.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(living.waitForStarted());
        const qint64 living_pid = living.processId();
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(living_pid).rightJustified(10, ' ') + '\n');
        file.close();
        const auto error = error_of([&] { client.Connect(client.settings()); });
        // The helper is killed only after the Connect attempt, so it is still alive when the lock
        // is checked.
        living.kill();
        living.waitForFinished();
        QVERIFY(error);
        QVERIFY2(
            error->message().contains(
                QStringLiteral("порт занят другой программой (sleep, процесс %1)").arg(living_pid)),
            qPrintable(error->message()));
        // The refusal comes before any request is sent. The foreign lock is left where it is, and
        // the test deletes it itself.
        QVERIFY(sim->requests().empty());
        QVERIFY(QFile::exists(lock)); // not ours to remove
        QFile::remove(lock);
    }

    void reconnects_leak_no_descriptor() {
        client.Disconnect();
        // The count is taken with no connection open, so it is the baseline every later count is
        // compared with.
        const int closed = open_descriptors();
        client.Connect(client.settings());
        const int open = open_descriptors();
        // The port, and the lock file where the machine has a lock folder.
        const bool locked =
            QFile::exists(QStringLiteral("/run/lock/") + SerialPortLock::lock_name(link));
        // For example, 10 descriptors while closed become 12 when open with a lock file, or 11
        // without one.
        QCOMPARE(open, closed + 1 + int(locked));
        for (int i = 0; i < 5; ++i)
            client.Connect(client.settings());
        QCOMPARE(open_descriptors(), open);
        LineSettings missing = client.settings();
        missing.port = QStringLiteral("/dev/qmr-no-such-port");
        // The failed Connect was made while the client was connected. It must close the old port
        // and lock too, which brings the count back to the closed baseline.
        QVERIFY(error_of([&] { client.Connect(missing); }));
        QCOMPARE(open_descriptors(), closed);
    }
};

// These tests drive no widgets, so they run without a GUI application.
QTEST_GUILESS_MAIN(tst_modbus_client)
#include "tst_modbus_client.moc"
