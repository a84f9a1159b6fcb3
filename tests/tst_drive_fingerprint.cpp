// Telling drives apart: the fingerprint the series file names, read from simulated drives and
// compared as a check after a move would compare it.
#include "modbus/ModbusClient.h"
#include "model/line/DriveFingerprint.h"
#include "model/line/ParamExchange.h"
#include "model/series/SeriesCatalog.h"
#include "sim/DriveSim.h"

#include <QtTest>

Q_DECLARE_METATYPE(DriveFingerprint::Verdict)

namespace {

using Clock = DriveFingerprint::Clock;
using Verdict = DriveFingerprint::Verdict;
using Values = std::vector<std::optional<quint16>>;

constexpr int P708 = 0xF708, P713 = 0xF70D;

// A version and two counters: hours (one an hour) and energy (up to 1000 an hour).
std::vector<DriveFingerprint::Register> registers() {
    return {{"P708", 0xF708, 2, 0}, {"P713", 0xF70D, 0, 1}, {"P714", 0xF70E, 0, 1000}};
}

DriveFingerprint at(Clock::time_point when, Values values) {
    return DriveFingerprint(registers(), std::move(values), when);
}

} // namespace

class tst_drive_fingerprint : public QObject {
    Q_OBJECT

private slots:
    void the_series_names_it() {
        const auto regs = DriveFingerprint::registers_of(&qmr_series());
        QCOMPARE(regs.size(), 5u);
        QCOMPARE(regs[0].code, "P708");
        QCOMPARE(regs[0].grows_per_hour, 0.0);
        QCOMPARE(regs[3].code, "P713");
        QCOMPARE(regs[3].address, P713);
        QCOMPARE(regs[3].grows_per_hour, 1.0);
        QVERIFY(DriveFingerprint::registers_of(nullptr).empty());
    }

    // The drive after a change against the one before it: versions stay, counters may have
    // moved on as far as the time between the reads allows, and no further.
    void after_a_change_data() {
        QTest::addColumn<int>("seconds"); // between the two reads
        QTest::addColumn<Values>("later");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<QString>("why");
        // Before: version 2.15, 5210 hours, energy 9120.
        QTest::newRow("the same") << 5 << Values{215, 5210, 9120} << Verdict::Same << "";
        QTest::newRow("hour ticked over") << 5 << Values{215, 5211, 9122} << Verdict::Same << "";
        QTest::newRow("another version")
            << 5 << Values{216, 5210, 9120} << Verdict::Other << "P708 было 2.15, стало 2.16";
        QTest::newRow("counter went back")
            << 5 << Values{215, 5209, 9120} << Verdict::Other << "P713 было 5210, стало 5209";
        QTest::newRow("counter ran ahead")
            << 5 << Values{215, 5212, 9120} << Verdict::Other << "P713 было 5210, стало 5212";
        QTest::newRow("three hours later") << 3 * 3600 << Values{215, 5213, 9120} << Verdict::Same
                                           << "";
        QTest::newRow("energy, ten seconds at most power")
            << 10 << Values{215, 5210, 9123} << Verdict::Same << "";
        QTest::newRow("energy, too much for ten seconds")
            << 10 << Values{215, 5210, 9124} << Verdict::Other << "P714 было 9120, стало 9124";
        QTest::newRow("version not given, counters fit")
            << 5 << Values{std::nullopt, 5210, 9120} << Verdict::Same << "";
        QTest::newRow("nothing given")
            << 5 << Values{std::nullopt, std::nullopt, std::nullopt} << Verdict::Unchecked
            << "ПЧ не сообщил ни одного из P708, P713, P714";
    }
    void after_a_change() {
        QFETCH(int, seconds);
        QFETCH(Values, later);
        QFETCH(Verdict, verdict);
        QFETCH(QString, why);
        const Clock::time_point t0{};
        const DriveFingerprint before = at(t0, {215, 5210, 9120});
        const auto found = before.match(at(t0 + std::chrono::seconds(seconds), later));
        QCOMPARE(found.verdict, verdict);
        QCOMPARE(found.why, why);
    }

    // A 16-bit counter that wraps has grown, not gone back.
    void a_counter_wraps() {
        const Clock::time_point t0{};
        const auto found = at(t0, {215, 65535, 9120}).match(at(t0 + std::chrono::seconds(5), {215, 0, 9120}));
        QCOMPARE(found.verdict, Verdict::Same);
    }

    // Nothing to say for a series without a fingerprint, or when another drive heard on the
    // line fits as well (drives of one batch).
    void when_nothing_can_be_said() {
        const DriveFingerprint none(registers(), {}, {});
        QCOMPARE(DriveFingerprint().match(none).verdict, Verdict::Unchecked);
        QCOMPARE(DriveFingerprint().match(none).why,
                 "серия не называет регистров, по которым ПЧ отличают друг от друга");
        const Clock::time_point t0{};
        const DriveFingerprint before = at(t0, {215, 12, 40});
        const DriveFingerprint later = at(t0 + std::chrono::seconds(3), {215, 12, 40});
        const DriveFingerprint twin = at(t0 + std::chrono::seconds(1), {215, 12, 41});
        const DriveFingerprint stranger = at(t0 + std::chrono::seconds(1), {215, 900, 41});
        const DriveFingerprint silent = at(t0, {std::nullopt, std::nullopt, std::nullopt});
        QCOMPARE(before.match(later, {stranger, silent}).verdict, Verdict::Same);
        const auto found = before.match(later, {stranger, twin});
        QCOMPARE(found.verdict, Verdict::Twins);
        QCOMPARE(found.why, "на линии есть другой ПЧ, неотличимый от него (P708 2.15, P713 12, P714 40)");
    }

    // From simulated drives: each drive of a line reports counters of its own, unless they
    // are made twins; one request for the run of registers, one each from a drive that
    // refuses it, a register it refuses left out.
    void read_from_the_line_data() {
        QTest::addColumn<bool>("same");
        QTest::addColumn<bool>("single_reads");
        QTest::addRow("own counters") << false << false;
        QTest::addRow("twins") << true << false;
        QTest::addRow("one register per request") << false << true;
    }
    void read_from_the_line() {
        QFETCH(bool, same);
        QFETCH(bool, single_reads);
        DriveSim::Options options;
        options.address = 3;
        options.more_addresses = {9};
        options.same_fingerprints = same;
        options.single_reads_only = single_reads;
        DriveSim sim(options);
        sim.start();
        const auto regs = DriveFingerprint::registers_of(&qmr_series());
        ModbusClient client;
        LineSettings line = panel_line_settings(sim.port(), 3, 57600, "Non", "1 стоп бит");
        client.Connect(line);
        const DriveFingerprint three = DriveFingerprint::read(client, regs);
        QCOMPARE(three.text(), "P708 2.15, P710 3, P711 1.04, P713 5210, P714 9120");
        QCOMPARE(sim.requests().size(), single_reads ? 6u : 1u);
        line.unit = 9;
        client.Connect(line);
        sim.add_fault({DriveSim::FaultAction::Exception, 3, P708, 0, false, 2, 0});
        const DriveFingerprint nine = DriveFingerprint::read(client, regs);
        QVERIFY(!nine.values()[0]); // refused
        QVERIFY(nine.given());
        QCOMPARE(three.match(nine).verdict, same ? Verdict::Same : Verdict::Other);
        QCOMPARE(three.match(three, {nine}).verdict, same ? Verdict::Twins : Verdict::Same);
    }
};

QTEST_GUILESS_MAIN(tst_drive_fingerprint)
#include "tst_drive_fingerprint.moc"
