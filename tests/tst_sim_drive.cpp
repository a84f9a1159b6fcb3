// The simulated drive's behaviour without a pseudo-terminal, and its network gateway.
#include "sim/DriveBus.h"
#include "sim/DriveSim.h"

#include <modbus/modbus.h>

#include <QTcpSocket>
#include <QtTest>

#include <cerrno>
#include <memory>

Q_DECLARE_METATYPE(SimLine)

namespace {

constexpr int P010 = 0xF00A, PD00 = 0xFD00, PD01 = 0xFD01, PD02 = 0xFD02;

std::vector<SimRegister> bank() {
    return {
        {P010, 5000, true, false, 0, 32000, false, {}},
        {PD00, 8, true, false, 0, 8, false, 5},
        {PD01, 3, true, false, 0, 3, false, 3},
        {PD02, 1, true, false, 0, 247, false, 1},
    };
}

struct ModbusFree {
    void operator()(modbus_t* ctx) const {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};
using Context = std::unique_ptr<modbus_t, ModbusFree>;

// A bare libmodbus Modbus TCP master on the simulator's port.
Context tcp_master(int port, int unit) {
    Context ctx(modbus_new_tcp("127.0.0.1", port));
    modbus_set_slave(ctx.get(), unit);
    modbus_set_response_timeout(ctx.get(), 0, 300000);
    if (modbus_connect(ctx.get()) != 0)
        return nullptr;
    return ctx;
}

QByteArray rtu(const QByteArray& unit_and_pdu) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(unit_and_pdu.constData());
    const quint16 crc = rtu_crc(bytes, std::size_t(unit_and_pdu.size()));
    return unit_and_pdu + char(crc & 0xFF) + char(crc >> 8);
}

// One request over a raw socket; what came back within 300 ms.
QByteArray exchange(QTcpSocket& socket, const QByteArray& request) {
    socket.write(request);
    socket.waitForBytesWritten(1000);
    QByteArray reply;
    while (socket.waitForReadyRead(300))
        reply += socket.readAll();
    return reply;
}

} // namespace

class tst_sim_drive : public QObject {
    Q_OBJECT

private slots:
    // Who hears a request on a line of two drives, without any transport: the drive at the
    // address that talks at the sender's settings, nobody for a damaged frame.
    void bus_routes_requests_data() {
        QTest::addColumn<int>("unit");
        QTest::addColumn<SimLine>("client");
        QTest::addColumn<bool>("eight_bits");
        QTest::addColumn<bool>("intact");
        QTest::addColumn<int>("drive");
        const SimLine line{19200, 'E', 1};
        QTest::newRow("first drive") << 3 << line << true << true << 0;
        QTest::newRow("second drive") << 7 << line << true << true << 1;
        QTest::newRow("nobody's address") << 4 << line << true << true << -1;
        QTest::newRow("other speed") << 7 << SimLine{9600, 'E', 1} << true << true << -1;
        QTest::newRow("other parity") << 7 << SimLine{19200, 'N', 1} << true << true << -1;
        QTest::newRow("seven data bits") << 7 << line << false << true << -1;
        QTest::newRow("damaged frame") << 7 << line << true << false << -1;
    }
    void bus_routes_requests() {
        QFETCH(int, unit);
        QFETCH(SimLine, client);
        QFETCH(bool, eight_bits);
        QFETCH(bool, intact);
        QFETCH(int, drive);
        DriveBus bus({bank(), true, {19200, 'E', 1}, {3, 7}, 0, false});
        const SimExchange x =
            bus.serve(unit, 3, PD02, 1, client, eight_bits, intact, SimDrive::Clock::now());
        QCOMPARE(x.request.drive, drive);
        QCOMPARE(x.request.answered, drive >= 0);
        if (drive >= 0)
            QCOMPARE(x.answer.values, std::vector<quint16>{quint16(unit)});
        QCOMPARE(bus.requests().size(), 1u);
    }

    // The communication parameters move the drive at once; the factory reset puts it back
    // at 9600 8N1, address 1, and a broadcast is carried out by every drive and answered by
    // none.
    void drive_follows_its_communication_parameters() {
        DriveBus bus({bank(), true, {57600, 'N', 1}, {5, 6}, 0, false});
        const auto now = SimDrive::Clock::now();
        const SimLine start{57600, 'N', 1};
        QCOMPARE(bus.serve(5, 6, PD00, 6, start, true, true, now).request.answered, true);
        QCOMPARE(bus.line(0), (SimLine{19200, 'N', 1}));
        const SimLine moved{19200, 'N', 1};
        bus.serve(5, 6, PD01, 1, moved, true, true, now); // 8E1
        bus.serve(5, 6, PD02, 9, {19200, 'E', 1}, true, true, now);
        QCOMPARE(bus.line(0), (SimLine{19200, 'E', 1}));
        QCOMPARE(bus.unit_address(0), 9);

        const SimExchange broadcast = bus.serve(0, 6, P010, 4000, start, true, true, now);
        QCOMPARE(broadcast.request.answered, false);
        QCOMPARE(bus.reg(P010, 0), quint16(5000)); // drive 0 no longer talks at 57600
        QCOMPARE(bus.reg(P010, 1), quint16(4000));

        bus.serve(9, 6, 0x1F00, 0, {19200, 'E', 1}, true, true, now);
        QVERIFY(bus.serve(9, 6, 0x1F01, 1, {19200, 'E', 1}, true, true, now).request.answered);
        QCOMPARE(bus.line(0), (SimLine{9600, 'N', 1}));
        QCOMPARE(bus.unit_address(0), 1);
        QCOMPARE(bus.reg(PD00, 0), quint16(5));
    }

    // Modbus TCP: the unit id picks the drive behind the gateway; a missing drive is silent;
    // a drive that moves off the gateway's serial settings is lost to it.
    void modbus_tcp_gateway() {
        DriveSim::Options options;
        options.registers = bank();
        options.address = 3;
        options.more_addresses = {7};
        options.transport = DriveSim::Transport::ModbusTcp;
        DriveSim sim(options);
        sim.start();
        QVERIFY(sim.port().startsWith(QStringLiteral("tcp://127.0.0.1:")));

        Context to7 = tcp_master(sim.tcp_port(), 7);
        QVERIFY(to7);
        uint16_t value = 0;
        QCOMPARE(modbus_read_registers(to7.get(), P010, 1, &value), 1);
        QCOMPARE(value, uint16_t(5000));
        QCOMPARE(modbus_write_register(to7.get(), P010, 4200), 1);
        QCOMPARE(sim.reg(P010, 1), quint16(4200));
        QCOMPARE(sim.reg(P010, 0), quint16(5000));
        QCOMPARE(modbus_read_registers(to7.get(), 0x0001, 1, &value), -1);
        QCOMPARE(errno, int(EMBXILADD));

        Context to4 = tcp_master(sim.tcp_port(), 4);
        QCOMPARE(modbus_read_registers(to4.get(), P010, 1, &value), -1);
        QCOMPARE(errno, ETIMEDOUT);

        QCOMPARE(modbus_write_register(to7.get(), PD00, 6), 1); // answered, then at 19200
        QCOMPARE(modbus_read_registers(to7.get(), P010, 1, &value), -1);
        QCOMPARE(errno, ETIMEDOUT);
    }

    // RTU frames in a TCP stream: a frame with a damaged CRC is noise and gets no reply; the
    // reply carries its own CRC; a hang-up fault closes the connection; the gateway keeps
    // listening after its connections are dropped.
    void rtu_over_tcp_gateway() {
        DriveSim::Options options;
        options.registers = bank();
        options.address = 7;
        options.transport = DriveSim::Transport::RtuOverTcp;
        DriveSim sim(options);
        sim.start();
        QVERIFY(sim.port().startsWith(QStringLiteral("rtu+tcp://127.0.0.1:")));

        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(sim.tcp_port()));
        QVERIFY(socket.waitForConnected(1000));
        const QByteArray read_p010 = rtu(QByteArray::fromHex("0703F00A0001"));
        QCOMPARE(exchange(socket, read_p010).toHex(),
                 rtu(QByteArray::fromHex("0703021388")).toHex());
        QByteArray damaged = read_p010;
        damaged[damaged.size() - 1] = char(damaged.back() ^ 0x5A);
        QCOMPARE(exchange(socket, damaged), QByteArray());
        QCOMPARE(sim.requests().back().answered, false);
        QCOMPARE(exchange(socket, read_p010).size(), 7);

        sim.add_fault({DriveSim::FaultAction::Hangup, 0, -1, 0, true, 0, 0});
        socket.write(read_p010);
        QVERIFY(socket.waitForDisconnected(1000));

        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(sim.tcp_port()));
        QVERIFY(socket.waitForConnected(1000));
        QCOMPARE(exchange(socket, read_p010).size(), 7); // accepted by now
        sim.drop_connections();
        QVERIFY(socket.state() == QAbstractSocket::UnconnectedState ||
                socket.waitForDisconnected(1000));
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(sim.tcp_port()));
        QVERIFY(socket.waitForConnected(1000));
        QCOMPARE(exchange(socket, read_p010).size(), 7);
    }

    void network_only_on_loopback() {
        DriveSim::Options options;
        options.transport = DriveSim::Transport::ModbusTcp;
        options.tcp_host = QStringLiteral("192.0.2.1");
        DriveSim sim(options);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, sim.start());
        QVERIFY(!sim.plugged());
    }
};

QTEST_GUILESS_MAIN(tst_sim_drive)
#include "tst_sim_drive.moc"
