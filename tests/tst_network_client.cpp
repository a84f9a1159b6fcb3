// The Modbus client through a network gateway: the simulated drives behind Modbus TCP and
// behind a serial device server that passes RTU frames through TCP, on 127.0.0.1.
#include "modbus/ModbusClient.h"
#include "modbus/PortAddress.h"
#include "sim/DriveSim.h"
#include "tests/ClientFixture.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

// Registering Transport as a metatype lets it be a QTest data column and be read back with
// QFETCH_GLOBAL.
Q_DECLARE_METATYPE(DriveSim::Transport)

namespace {

// Holding-register addresses that the tests read and write on the simulated drives; P010 holds
// 5000 in a fresh bank and P008 holds 4500.
constexpr int P008 = 0xF008, P010 = 0xF00A, P707 = 0xF707, PD00 = 0xFD00;
// First of six consecutive registers that round_trip fills on the simulator and then reads back in
// a single request.
constexpr int LIVE = 0x1002;

} // namespace

class tst_network_client : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;
    // The same client serves every test function; cleanup disconnects it so that the next start()
    // connects afresh.
    ModbusClient client;

    // The drives at addresses 1 and 3 behind a gateway of the row's kind; the client connected
    // to address 1.
    void start() {
        // Reads the transport column of the current global row, so each test function runs once
        // per gateway kind.
        QFETCH_GLOBAL(DriveSim::Transport, transport);
        DriveSim::Options options;
        options.registers = client_bank();
        options.address = 1;
        options.more_addresses = {3};
        options.transport = transport;
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        client.Connect(settings());
    }
    // The 300 ms response timeout set here is the figure that the "silent address" row expects to
    // find in its message.
    LineSettings settings(int unit = 1) const {
        LineSettings s;
        s.port = sim->port();
        s.unit = unit;
        s.response_timeout_ms = 300;
        return s;
    }

private slots:
    void initTestCase_data() {
        QTest::addColumn<DriveSim::Transport>("transport");
        QTest::newRow("Modbus TCP") << DriveSim::Transport::ModbusTcp;
        QTest::newRow("RTU over TCP") << DriveSim::Transport::RtuOverTcp;
    }
    // The client is disconnected before the simulator is destroyed; the next test builds a new
    // simulator with fresh registers.
    void cleanup() {
        client.Disconnect();
        sim.reset();
    }

    void round_trip() {
        start();
        client.WriteSingleRegister(P010, 4000);
        QCOMPARE(sim->reg(P010), quint16(4000));
        QCOMPARE(client.ReadHoldingRegisters(P010, 1), std::vector<int>{4000});
        // 65535 is the top of the 16-bit range, so the comparison checks that the read returns it
        // as 65535 in the int vector.
        const int live[] = {540, 220, 125, 55, 500, 65535};
        for (int i = 0; i < 6; ++i)
            sim->set_reg(LIVE + i, quint16(live[i]));
        QCOMPARE(client.ReadHoldingRegisters(LIVE, 6), std::vector<int>(live, live + 6));
        QCOMPARE(client.ReadHoldingRegisters(PD00, 3), (std::vector<int>{8, 3, 1}));

        // The unit id picks the drive behind the gateway.
        client.ChangeUnit(3);
        // After ChangeUnit(3), the requests carry unit id 3 and reach the second drive behind the
        // same gateway.
        QCOMPARE(client.ReadHoldingRegisters(0xFD02, 1), std::vector<int>{1});
        client.WriteSingleRegister(P010, 3000);
        // The second argument of reg() picks the drive: index 1 is the one at address 3, and index
        // 0 (address 1) keeps the earlier 4000.
        QCOMPARE(sim->reg(P010, 1), quint16(3000));
        QCOMPARE(sim->reg(P010, 0), quint16(4000));

        const auto log = sim->requests();
        // Six requests in order: write, read, the six-register block, the PD00 read, the unit-3
        // read and the unit-3 write; so log[2] is the block and log[4] the read that went to drive
        // index 1.
        QCOMPARE(log.size(), 6u);
        QCOMPARE(log[2].value, 6); // one request for the block
        QCOMPARE(log[4].drive, 1);
    }

    void failures_data() {
        QTest::addColumn<int>("unit");
        QTest::addColumn<int>("reg");
        QTest::addColumn<DriveSim::Fault>("fault");
        QTest::addColumn<ModbusError::Kind>("kind");
        QTest::addColumn<QString>("text");
        using A = DriveSim::FaultAction;
        // Rows that need no injected fault carry this one; it never matches, so those failures
        // come from the register or unit alone.
        const DriveSim::Fault none{A::NoReply, 0, 0x1234, 0, true, 0, 0}; // never matches
        QTest::newRow("exception") << 1 << 0xF0FF << none << ModbusError::Kind::ExceptionReply
                                   << "недопустимый адрес регистра";
        // Only units 1 and 3 exist behind the gateway, so unit 9 gets no reply and the read ends
        // in a Timeout after the 300 ms of settings().
        QTest::newRow("silent address")
            << 9 << P010 << none << ModbusError::Kind::Timeout << "не ответил за 300 мс";
        QTest::newRow("no reply") << 1 << P010 << DriveSim::Fault{A::NoReply, 3, P010, 0, true}
                                  << ModbusError::Kind::Timeout << "шлюза";
        // A Hangup fault on P010 drops the connection during the read, which the client reports as
        // a LineError rather than a Timeout.
        QTest::newRow("dropped mid-read")
            << 1 << P010 << DriveSim::Fault{A::Hangup, 3, P010, 0, true}
            << ModbusError::Kind::LineError << "прервана";
    }
    void failures() {
        QFETCH(int, unit);
        QFETCH(int, reg);
        QFETCH(DriveSim::Fault, fault);
        QFETCH(ModbusError::Kind, kind);
        QFETCH(QString, text);
        start();
        sim->add_fault(fault);
        client.ChangeUnit(quint8(unit));
        // error_of runs the call and yields the error it raised; the QVERIFY below requires that
        // one was raised.
        const auto error = error_of([&] { client.ReadHoldingRegisters(reg, 1); });
        QVERIFY(error);
        QCOMPARE(error->kind(), kind);
        QVERIFY2(error->message().contains(text), qPrintable(error->message()));
        // The next request goes through, on a new connection where the old one dropped.
        client.ChangeUnit(1);
        // Switching back to unit 1 and reading P008 shows that the line recovers after every row,
        // including the hangup.
        QCOMPARE(client.ReadHoldingRegisters(P008, 1), std::vector<int>{4500});
        QVERIFY(client.Connected());
    }

    // A gateway that went away is a lost line until it is back; then the next request finds
    // it again without a new Connect.
    void gateway_away_and_back() {
        start();
        sim->unplug();
        const auto lost = error_of([&] { client.ReadHoldingRegisters(P010, 1); });
        QVERIFY(lost);
        QCOMPARE(lost->kind(), ModbusError::Kind::LineError);
        // The second read after the unplug tries the gateway again and is refused, so its message
        // says that connections are not accepted.
        const auto still = error_of([&] { client.ReadHoldingRegisters(P010, 1); });
        QVERIFY(still);
        QCOMPARE(still->kind(), ModbusError::Kind::LineError);
        QVERIFY2(still->message().contains(u"не принимает соединения"),
                 qPrintable(still->message()));
        // Restarting the simulator is enough: the next read reconnects and finds the bank's 5000
        // without another Connect call.
        sim->start();
        QCOMPARE(client.ReadHoldingRegisters(P010, 1), std::vector<int>{5000});
    }

    void connect_failures() {
        start();
        const LineSettings reachable = settings();
        // Stopping the simulator makes the settings that worked a moment ago point at a closed
        // port, so Connect fails with PortOpen and names the port.
        sim->stop();
        const auto refused = error_of([&] { client.Connect(reachable); });
        QVERIFY(refused);
        QCOMPARE(refused->kind(), ModbusError::Kind::PortOpen);
        QVERIFY2(refused->message().contains(sim->port()) &&
                     refused->message().contains(u"не принимает соединения"),
                 qPrintable(refused->message()));
        QVERIFY(!client.Connected());

        // A name no resolver knows (.invalid never resolves).
        LineSettings unknown = reachable;
        unknown.port =
            sim->port().replace(QStringLiteral("127.0.0.1"), QStringLiteral("qmr-gateway.invalid"));
        const auto not_found = error_of([&] { client.Connect(unknown); });
        QVERIFY(not_found);
        QCOMPARE(not_found->kind(), ModbusError::Kind::PortOpen);
        QVERIFY2(not_found->message().contains(u"адрес шлюза не найден"),
                 qPrintable(not_found->message()));

        LineSettings no_port = reachable;
        // The rtu+tcp scheme has no default port, so a missing port is refused before any
        // connection attempt; port_names checks the same rule.
        no_port.port = QStringLiteral("rtu+tcp://127.0.0.1");
        const auto malformed = error_of([&] { client.Connect(no_port); });
        QVERIFY(malformed);
        QCOMPARE(malformed->kind(), ModbusError::Kind::PortOpen);
        QVERIFY2(malformed->message().contains(u"не указан порт TCP"),
                 qPrintable(malformed->message()));
    }

    // A gateway whose queue of connections is full drops further ones unanswered.
    void connect_time_out() {
        // The listener is bound to loopback with a zero port, so the system picks one, and
        // getsockname reads it back into address.
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Scope guards close the descriptors on every exit, including the early returns of a
        // failed QVERIFY.
        const auto close_listener = qScopeGuard([listener] { ::close(listener); });
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0);
        QVERIFY(::listen(listener, 0) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0);
        // Connections nobody accepts fill the queue.
        std::vector<int> waiting;
        const auto close_waiting = qScopeGuard([&waiting] {
            for (const int fd : waiting)
                ::close(fd);
        });
        // Four non-blocking connects that are never accepted fill the backlog of 0, so the
        // client's own connect gets no answer.
        for (int i = 0; i < 4; ++i) {
            waiting.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            ::connect(waiting.back(), reinterpret_cast<sockaddr*>(&address), size);
        }
        QFETCH_GLOBAL(DriveSim::Transport, transport);
        LineSettings line;
        line.port = QStringLiteral("%1://127.0.0.1:%2")
                        .arg(transport == DriveSim::Transport::ModbusTcp ? "tcp" : "rtu+tcp")
                        .arg(ntohs(address.sin_port));
        line.response_timeout_ms = 300;
        const auto error = error_of([&] { client.Connect(line); });
        QVERIFY(error);
        QCOMPARE(error->kind(), ModbusError::Kind::PortOpen);
        QVERIFY2(error->message().contains(u"не ответил на подключение"),
                 qPrintable(error->message()));
    }

    // Slow converters get a pause of their own before every request.
    void frame_gap() {
        start();
        LineSettings gapped = settings();
        // Three reads with a 150 ms gap before each take at least 300 ms; the bound sits below 3 ×
        // 150 = 450, leaving slack.
        gapped.frame_gap_ms = 150;
        client.Connect(gapped);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 3; ++i)
            client.ReadHoldingRegisters(P010, 1);
        QVERIFY2(timer.elapsed() >= 300, qPrintable(QString::number(timer.elapsed())));
    }

    void port_names_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("text"); // canonical, or empty for a refused name
        QTest::newRow("serial") << "/dev/ttyUSB0"
                                << "/dev/ttyUSB0";
        // A tcp address without a port gets 502 in its canonical text.
        QTest::newRow("Modbus TCP, default port") << "tcp://192.0.2.10"
                                                  << "tcp://192.0.2.10:502";
        // The scheme is lowercased in the canonical text, while the host name stays as written.
        QTest::newRow("host name") << "TCP://gw-1.plant.local:1502"
                                   << "tcp://gw-1.plant.local:1502";
        QTest::newRow("IPv6") << "tcp://[fe80::1]:502"
                              << "tcp://[fe80::1]:502";
        QTest::newRow("RTU over TCP") << "rtu+tcp://192.0.2.10:4001"
                                      << "rtu+tcp://192.0.2.10:4001";
        QTest::newRow("RTU over TCP needs a port") << "rtu+tcp://192.0.2.10"
                                                   << "";
        // 70000 is above the 16-bit port range, so the name is refused.
        QTest::newRow("port out of range") << "tcp://192.0.2.10:70000"
                                           << "";
        QTest::newRow("no host") << "tcp://:502"
                                 << "";
        QTest::newRow("a path, not a host") << "tcp://192.0.2.10:502/x"
                                            << "";
    }
    void port_names() {
        QFETCH_GLOBAL(DriveSim::Transport, transport);
        // Parsing does not depend on the gateway kind, so only the Modbus TCP row runs the table.
        if (transport != DriveSim::Transport::ModbusTcp)
            QSKIP("once is enough");
        QFETCH(QString, port);
        QFETCH(QString, text);
        QString problem;
        const std::optional<PortAddress> address = parse_port(port, &problem);
        QCOMPARE(address ? address->text() : QString(), text);
        // The problem text is filled exactly when the name is refused, which is when the expected
        // canonical text is empty.
        QCOMPARE(problem.isEmpty(), !text.isEmpty());
    }
};

// A GUI-less main suffices because this test uses only sockets and the client, without widgets.
QTEST_GUILESS_MAIN(tst_network_client)
#include "tst_network_client.moc"
