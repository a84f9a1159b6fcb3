// Replies a gateway or a line alters — sent twice, stretched, cut short, from another unit,
// with a damaged Modbus TCP header, in one-byte segments, late — over every transport: each
// case ends with the drive's own values or with an error that names the fault, and the
// requests after it get their own replies.
#include "modbus/ModbusClient.h"
#include "sim/DriveSim.h"
#include "tests/ClientFixture.h"

#include <QElapsedTimer>
#include <QtTest>

#include <optional>

Q_DECLARE_METATYPE(DriveSim::Transport)
Q_DECLARE_METATYPE(DriveSim::Fault)

namespace {

constexpr int P008 = 0xF008, P010 = 0xF00A, P707 = 0xF707;

using Transport = DriveSim::Transport;
using Kind = ModbusError::Kind;

QString transport_name(Transport transport) {
    switch (transport) {
    case Transport::Pty:
        return QStringLiteral("serial");
    case Transport::ModbusTcp:
        return QStringLiteral("Modbus TCP");
    case Transport::RtuOverTcp:
        return QStringLiteral("RTU over TCP");
    }
    return {};
}

} // namespace

class tst_reply_faults : public QObject {
    Q_OBJECT

private slots:
    void altered_replies_data() {
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<DriveSim::Fault>("fault");
        QTest::addColumn<int>("timeout_ms");
        QTest::addColumn<std::optional<Kind>>("kind"); // none: the right values
        QTest::addColumn<QString>("text");

        using A = DriveSim::FaultAction;
        struct Case {
            const char* name;
            DriveSim::Fault fault;
            bool serial; // a serial line can do this too
            bool mbap_only;
            std::optional<Kind> kind;
            QString text;
            int timeout_ms = 300;
            bool rtu_only = false; // a fault of RTU framing (its CRC)
        };
        const QString length = QStringLiteral("неверная длина");
        const QString header = QStringLiteral("неверный заголовок Modbus TCP");
        const Case cases[] = {
            {"reply repeated once", {A::RepeatReply, 0, -1, 1, true, 0, 0}, true, false, {}, {}},
            {"every reply repeated", {A::RepeatReply, 0, -1, 0, false, 0, 0}, true, false, {}, {}},
            // Behind the next request: only a transaction id tells it from that one's reply.
            {"copy 50 ms behind", {A::RepeatReply, 0, -1, 1, true, 0, 50}, false, true, {}, {}},
            {"byte count 255",
             {A::ByteCount, 3, -1, 1, true, 255, 0},
             true,
             false,
             Kind::BadReply,
             length},
            {"byte count too short",
             {A::ByteCount, 3, -1, 1, true, 1, 0},
             true,
             false,
             Kind::BadReply,
             length},
            {"another drive's unit",
             {A::OtherUnit, 0, -1, 1, true, 3, 0},
             true,
             false,
             Kind::WrongUnit,
             QStringLiteral("от другого устройства")},
            // Noise whose first byte is another unit's is no second drive on the line.
            {"noise with another unit's byte",
             {A::Noise, 0, -1, 1, true, 3, 0},
             true,
             false,
             Kind::BadReply,
             QStringLiteral("неверная контрольная сумма"),
             300,
             true},
            {"protocol id 7",
             {A::ProtocolId, 0, -1, 1, true, 7, 0},
             false,
             true,
             Kind::BadReply,
             header},
            {"MBAP length 0",
             {A::MbapLength, 0, -1, 1, true, 0, 0},
             false,
             true,
             Kind::BadReply,
             header},
            {"MBAP length 2",
             {A::MbapLength, 0, -1, 1, true, 2, 0},
             false,
             true,
             Kind::BadReply,
             length},
            {"MBAP length 0xFFFF",
             {A::MbapLength, 0, -1, 1, true, 0xFFFF, 0},
             false,
             true,
             Kind::BadReply,
             header},
            {"one-byte segments", {A::SplitReply, 0, -1, 0, false, 0, 0}, true, false, {}, {}},
            // Within the 2.5 s a gateway's drive is given by default.
            {"one reply 2.0 s late",
             {A::LateReply, 0, -1, 1, true, 0, 2000},
             true,
             false,
             {},
             {},
             2500},
        };
        for (const Transport transport :
             {Transport::ModbusTcp, Transport::RtuOverTcp, Transport::Pty}) {
            for (const Case& c : cases) {
                if ((c.mbap_only && transport != Transport::ModbusTcp) ||
                    (c.rtu_only && transport == Transport::ModbusTcp) ||
                    (!c.serial && transport == Transport::Pty))
                    continue;
                QTest::addRow("%s, %s", qPrintable(transport_name(transport)), c.name)
                    << transport << c.fault << c.timeout_ms << c.kind << c.text;
            }
        }
    }
    // The first read meets the fault; the reads and the write after it, each reply as long as
    // the first one, must get their own replies, not a copy left over from before.
    void altered_replies() {
        QFETCH(Transport, transport);
        QFETCH(DriveSim::Fault, fault);
        QFETCH(int, timeout_ms);
        QFETCH(std::optional<Kind>, kind);
        QFETCH(QString, text);

        DriveSim::Options options;
        options.registers = client_bank();
        options.address = 1;
        options.more_addresses = {3};
        options.transport = transport;
        DriveSim sim(options);
        sim.start();
        sim.set_reg(P010, 5001, 1); // the other drive holds other values
        sim.set_reg(P008, 4501, 1);
        LineSettings line;
        line.port = sim.port();
        line.baud = 57600;
        line.parity = SerialParity::None;
        line.unit = 1;
        line.response_timeout_ms = timeout_ms;
        ModbusClient client;
        client.Connect(line);
        sim.add_fault(fault);

        QElapsedTimer timer;
        timer.start();
        std::vector<int> values;
        const auto first = error_of([&] { values = client.ReadHoldingRegisters(P010, 1); });
        qInfo("first request ended after %lld ms", timer.elapsed());
        if (kind) {
            QVERIFY2(first, "the altered reply was taken");
            QCOMPARE(first->kind(), *kind);
            QVERIFY2(first->message().contains(text), qPrintable(first->message()));
        } else {
            QVERIFY2(!first, qPrintable(first ? first->message() : QString()));
            QCOMPARE(values, std::vector<int>{5000});
        }
        // The value read, or the error's text.
        const auto read = [&client](int reg) {
            try {
                return QString::number(client.ReadHoldingRegisters(reg, 1).at(0));
            } catch (const ModbusError& e) {
                return e.message();
            }
        };
        QCOMPARE(read(P008), QStringLiteral("4500"));
        QCOMPARE(read(P707), QStringLiteral("352"));
        const auto written = error_of([&] { client.WriteSingleRegister(P010, 4000); });
        QVERIFY2(!written, qPrintable(written ? written->message() : QString()));
        QCOMPARE(sim.reg(P010), quint16(4000));
        QCOMPARE(read(P010), QStringLiteral("4000"));
        QCOMPARE(read(P008), QStringLiteral("4500"));
    }

    // A gateway sends a copy of the reply before just ahead of the next one. Modbus TCP skips
    // it by its transaction id; over RTU a copy of another length is skipped, and one of the
    // length expected is given away by the reply right behind it: the read fails rather than
    // take it. The requests after it get their own replies.
    void copy_ahead_of_the_reply_data() {
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<int>("count_before"); // registers the read before asks
        QTest::addColumn<bool>("suspect");
        for (const Transport transport : {Transport::ModbusTcp, Transport::RtuOverTcp}) {
            const bool rtu = transport == Transport::RtuOverTcp;
            QTest::addRow("%s, a copy as long", qPrintable(transport_name(transport)))
                << transport << 1 << rtu;
            QTest::addRow("%s, a copy longer", qPrintable(transport_name(transport)))
                << transport << 2 << false;
        }
    }
    void copy_ahead_of_the_reply() {
        QFETCH(Transport, transport);
        QFETCH(int, count_before);
        QFETCH(bool, suspect);
        DriveSim::Options options;
        options.registers = client_bank();
        options.transport = transport;
        DriveSim sim(options);
        sim.start();
        LineSettings line;
        line.port = sim.port();
        line.unit = 1;
        line.response_timeout_ms = 300;
        ModbusClient client;
        client.Connect(line);

        // The reply the copy repeats: P010's, or PD00 and PD01's.
        const std::vector<int> before = count_before == 1 ? std::vector<int>{5000}
                                                          : std::vector<int>{8, 3};
        QCOMPARE(client.ReadHoldingRegisters(count_before == 1 ? P010 : 0xFD00, count_before),
                 before);
        sim.add_fault({DriveSim::FaultAction::CopyAhead, 0, -1, 1, true, 0, 0});
        std::vector<int> values;
        const auto error = error_of([&] { values = client.ReadHoldingRegisters(P008, 1); });
        if (suspect) {
            QVERIFY(error);
            QCOMPARE(error->kind(), Kind::BadReply);
            QVERIFY2(error->message().contains(u"под сомнением"), qPrintable(error->message()));
        } else {
            QVERIFY2(!error, qPrintable(error ? error->message() : QString()));
            QCOMPARE(values, std::vector<int>{4500});
        }
        QCOMPARE(client.ReadHoldingRegisters(P010, 1), std::vector<int>{5000});
        QCOMPARE(client.ReadHoldingRegisters(P707, 1), std::vector<int>{352});
        // A write's echo with a copy of a read's reply ahead of it.
        sim.add_fault({DriveSim::FaultAction::CopyAhead, 6, -1, 0, true, 0, 0});
        client.WriteSingleRegister(P010, 4000);
        QCOMPARE(sim.reg(P010), quint16(4000));
        QCOMPARE(client.ReadHoldingRegisters(P008, 1), std::vector<int>{4500});
    }
};

QTEST_GUILESS_MAIN(tst_reply_faults)
#include "tst_reply_faults.moc"
