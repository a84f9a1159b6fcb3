// The drive's history: the journal read as one job of blocks, the simulated drive tripping, and
// the journal merged from backups and the drive — exactly the distinct faults, newest first,
// with their context and when each was first seen; a replaced control board starts anew.
#include "model/files/BackupStore.h"
#include "model/files/FaultJournal.h"
#include "model/files/JournalText.h"
#include "model/line/DriveSession.h"
#include "model/line/ParamSet.h"
#include "model/series/SeriesCatalog.h"
#include "sim/DriveSim.h"
#include "tests/SimRequests.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

constexpr int P709 = 0xF709, P713 = 0xF70D, P914 = 0xF90E, P915 = 0xF90F, P916 = 0xF910,
              P923 = 0xF917;

LineSettings sim_line(const DriveSim& sim) {
    LineSettings line;
    line.port = sim.port();
    line.baud = 57600;
    line.parity = SerialParity::None;
    line.response_timeout_ms = 300;
    return line;
}

const SeriesHistory& qmr_history() {
    return *qmr_series().history;
}

std::shared_ptr<const DriveSeries> qmr() {
    return SeriesCatalog::shipped("qmr");
}

// The drive's journal now, read as the window and qmr-cli read it.
std::optional<HistoryResult> read_history(const DriveSim& sim, bool single_reads = false) {
    DriveSession session(DriveSession::Mode::Synchronous);
    session.set_single_reads(single_reads);
    session.open(sim_line(sim), nullptr, [](JobResult) {});
    std::optional<HistoryResult> result;
    session.readHistory(*qmr(), nullptr, [&](HistoryResult r) { result = std::move(r); });
    return result;
}

// A backup of the drive's whole set as a write takes it, dated `when`.
bool take_backup(const DriveSim& sim, const BackupStore& store, const QDateTime& when) {
    DriveSession session(DriveSession::Mode::Synchronous);
    std::optional<ReadResult> read;
    session.connect(sim_line(sim), qmr_param_set(), nullptr,
                    [&](ReadResult r) { read = std::move(r); });
    if (!read || !read->done())
        return false;
    return !store.save(qmr_code_list(), read->records, sim.port(), 1, when).path.isEmpty();
}

// Merges the drive's journal with every backup's, as qmr-cli faults does.
std::vector<DriveHistory> merged(const DriveSim& sim, const BackupStore& store) {
    std::vector<HistorySnapshot> snapshots;
    if (auto now = read_history(sim); now && now->done())
        snapshots.push_back(now->snapshot);
    for (const BackupStore::Entry& e : store.list(sim.port(), 1, QStringLiteral("QMR"))) {
        QString error;
        if (auto s = FaultJournal::read_backup(qmr_history(), e.path, e.when, &error))
            snapshots.push_back(*s);
    }
    return FaultJournal::merge(qmr_history(), snapshots);
}

std::unique_ptr<DriveSim> clean_drive() {
    DriveSim::Options options;
    options.hours_per_second = 0; // the drive's clock moves on only when the test says
    auto sim = std::make_unique<DriveSim>(options);
    sim->start();
    for (const int reg : {P914, P915, P916})
        sim->set_reg(reg, 0);
    return sim;
}

} // namespace

class tst_fault_journal : public QObject {
    Q_OBJECT
private slots:
    // The journal and totals come in one request per run of consecutive registers: P709,
    // P713–P714 and the three records; a drive that refuses blocks is read one register at a
    // time with the same result. Nothing else is asked.
    void journal_is_read_in_blocks_or_singly_data() {
        QTest::addColumn<bool>("refuses_blocks");
        QTest::newRow("blocks") << false;
        QTest::newRow("a drive that refuses blocks") << true;
    }
    void journal_is_read_in_blocks_or_singly() {
        QFETCH(bool, refuses_blocks);
        DriveSim::Options options;
        options.single_reads_only = refuses_blocks;
        DriveSim sim(options);
        sim.start();
        const auto result = read_history(sim);
        QVERIFY(result && result->done());
        const HistorySnapshot& s = result->snapshot;
        QCOMPARE(s.faults.size(), 3u);
        QCOMPARE(int(s.faults[0].code), 10); // P916, the newest
        QCOMPARE(int(s.faults[2].code), 2);
        QCOMPARE(s.faults[0].context,
                 std::vector<quint16>({4870, 1190, 5610, 5, 1, 3, 4980, 17550}));
        QCOMPARE(*s.totals.power_on_time, quint16(5210));
        QCOMPARE(*s.totals.energy, quint16(9120));
        const auto reads = read_requests(sim);
        if (!refuses_blocks) {
            QCOMPARE(reads, (std::vector<std::pair<int, int>>{
                                {0xF709, 1}, {0xF70D, 2}, {0xF90E, 11}, {0xF91B, 8}, {0xF925, 8}}));
        } else {
            // The first block refused, every register then read on its own.
            QCOMPARE(reads.front(), std::make_pair(0xF709, 1));
            QCOMPARE(int(std::count_if(reads.begin(), reads.end(),
                                       [](const auto& r) { return r.second == 1; })),
                     int(qmr_history().codes().size()));
        }
    }

    // A trip shifts the journal, the newest record holding the code with what the motor and
    // the counters showed then, and stops the motor; the drive's clock moves its counters on.
    void the_simulated_drive_trips() {
        DriveSim::Options options;
        options.hours_per_second = 0;
        DriveSim sim(options);
        sim.start();
        ModbusClient client;
        client.Connect(sim_line(sim));
        client.WriteSingleRegister(0x2000, 1); // forward
        QTRY_VERIFY(sim.reg(0x1007) > 0);     // the output frequency ramps up
        sim.advance_clock(10);
        QCOMPARE(int(sim.reg(P713)), 5220);
        QCOMPARE(int(sim.reg(P709)), 1844); // it ran all the time
        QVERIFY(sim.trip(21));
        QCOMPARE(int(sim.reg(P916)), 21);
        QCOMPARE(int(sim.reg(P915)), 10);
        QCOMPARE(int(sim.reg(P914)), 7);
        QCOMPARE(int(sim.reg(P923)), 5220);
        QVERIFY(sim.reg(0xF911) > 0);       // the frequency at the fault
        QCOMPARE(int(sim.reg(0xF91B)), 4870);    // the former newest record, one place older
        QCOMPARE(int(sim.reg(0x3000)), 3);       // stopped
        sim.advance_clock(5);
        QCOMPARE(int(sim.reg(P709)), 1844); // standing still: no run time
        QCOMPARE(int(sim.reg(P713)), 5225);

        DriveSim::Options fast;
        fast.hours_per_second = 3600;
        DriveSim quick(fast);
        quick.start();
        ModbusClient other;
        other.Connect(sim_line(quick));
        // Its own clock runs an hour a millisecond: its power-on time grows between reads.
        QTRY_VERIFY(other.ReadHoldingRegisters(P713, 1).at(0) > 5210);
    }

    // Faults injected across four backups, some only in the drive: the merged journal holds
    // exactly the distinct faults, newest first, each first seen at the backup (or the read of
    // the drive) that first held it, with the power-on time it happened at. Two trips with the
    // same code in the same hour stay two.
    void merged_journal_holds_every_fault_once_data() {
        QTest::addColumn<QList<QList<int>>>("plan"); // codes tripped before each backup, then
                                                     // before the drive is read
        QTest::newRow("no fault") << QList<QList<int>>{{}, {}, {}, {}, {}};
        QTest::newRow("one") << QList<QList<int>>{{}, {}, {5}, {}, {}};
        QTest::newRow("three") << QList<QList<int>>{{5}, {9}, {}, {12}, {}};
        QTest::newRow("five, twice the same in an hour")
            << QList<QList<int>>{{4, 4, 9}, {}, {12, 4}, {}, {}};
        QTest::newRow("five, the last only in the drive")
            << QList<QList<int>>{{1}, {2}, {3}, {4}, {5}};
    }
    void merged_journal_holds_every_fault_once() {
        QFETCH(QList<QList<int>>, plan);
        QTemporaryDir dir;
        const BackupStore store(dir.path());
        const auto sim = clean_drive();
        const QDateTime day0(QDate(2026, 11, 1), QTime(8, 0), Qt::UTC);
        struct Expected {
            int code;
            quint16 power_on;
            QDateTime seen; // invalid: the drive's own read
        };
        std::vector<Expected> expected; // oldest first
        for (qsizetype step = 0; step < plan.size(); ++step) {
            const bool backup = step < plan.size() - 1;
            const QDateTime when = day0.addDays(step);
            for (const int code : plan[step]) {
                expected.push_back({code, sim->reg(P713), backup ? when : QDateTime()});
                QVERIFY(sim->trip(quint16(code)));
            }
            sim->advance_clock(24);
            if (backup)
                QVERIFY(take_backup(*sim, store, when));
        }
        const std::vector<DriveHistory> histories = merged(*sim, store);
        QCOMPARE(histories.size(), 1u);
        const std::vector<JournalEntry>& got = histories[0].faults;
        QCOMPARE(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const Expected& want = expected[expected.size() - 1 - i];
            const JournalEntry& e = got[i];
            QCOMPARE(int(e.record.code), want.code);
            QCOMPARE(e.record.context[6], want.power_on); // power-on time at the fault
            QVERIFY(!e.gap_before);
            if (want.seen.isValid()) {
                QCOMPARE(e.first_seen, want.seen);
                QVERIFY(!e.first_source.isEmpty());
                // The drive counted 24 h after the trip before that backup: at least that long ago.
                QCOMPARE(*e.not_later_than, want.seen.addSecs(-24 * 3600));
            } else {
                QVERIFY(e.first_source.isEmpty());
                QVERIFY(e.first_seen > day0.addDays(plan.size() - 2));
            }
        }
        // The totals at each backup and the drive's own, each 24 power-on hours after the last.
        QCOMPARE(histories[0].totals.size(), std::size_t(plan.size()));
        QCOMPARE(*histories[0].totals.back().power_on_time_delta, 24.0);
    }

    // A control board swapped between two backups (its power-on total lower) starts a second
    // history: the old board's faults stay in the first, the new one's in the second.
    void a_replaced_board_gives_two_histories() {
        QTemporaryDir dir;
        const BackupStore store(dir.path());
        const auto sim = clean_drive();
        const QDateTime day0(QDate(2026, 11, 1), QTime(8, 0), Qt::UTC);
        QVERIFY(sim->trip(7));
        sim->advance_clock(5);
        QVERIFY(take_backup(*sim, store, day0));
        // The new board: its counters from nearly nothing, its journal empty.
        for (const int reg : {P914, P915, P916})
            sim->set_reg(reg, 0);
        sim->set_reg(P713, 3);
        sim->set_reg(P709, 0);
        QVERIFY(sim->trip(7)); // the same code, on the new board
        sim->advance_clock(2);
        QVERIFY(take_backup(*sim, store, day0.addDays(1)));
        const std::vector<DriveHistory> h = merged(*sim, store);
        QCOMPARE(h.size(), 2u);
        QCOMPARE(h[0].faults.size(), 1u);
        QCOMPARE(int(h[0].faults[0].record.context[6]), 5210);
        QCOMPARE(h[1].faults.size(), 1u);
        QCOMPARE(int(h[1].faults[0].record.context[6]), 3);
        QCOMPARE(*h[1].power_on_before, 5215.0);
        QCOMPARE(*h[1].power_on_after, 5.0);
        const QString text = JournalText::text(qmr_history(), {"адрес 1", 1, {}, h});
        QVERIFY2(text.contains("заменена плата управления"), qPrintable(text));
    }

    // qmr-cli faults --json: the drive's journal merged with its backup's, newest first, each
    // code a number and each context value a number in its unit, valid by the shipped schema;
    // the text says when each fault was first seen.
    void cli_prints_the_merged_journal() {
        QTemporaryDir data;
        qputenv("XDG_DATA_HOME", data.path().toUtf8()); // the backups of this test alone
        DriveSim::Options options;
        options.hours_per_second = 0;
        DriveSim sim(options);
        sim.start();
        QVERIFY(take_backup(sim, BackupStore(), QDateTime::currentDateTimeUtc().addDays(-2)));
        sim.advance_clock(3);
        QVERIFY(sim.trip(31));
        sim.advance_clock(1);
        QVERIFY(sim.trip(32));
        const auto cli = [&](QStringList arguments) {
            QProcess p;
            p.start(QStringLiteral(QMR_CLI_EXE),
                    QStringList{"faults", "--port", sim.port()} + arguments);
            p.waitForFinished(120000);
            return std::make_pair(p.exitCode(), p.readAllStandardOutput());
        };
        const auto [code, out] = cli({"--json"});
        QCOMPARE(code, 0);
        const QJsonObject doc = QJsonDocument::fromJson(out).object();
        const QJsonArray faults = doc.value("faults").toArray();
        QList<int> codes;
        for (const QJsonValue& f : faults)
            codes << f.toObject().value("code").toInt(-1);
        QCOMPARE(codes, (QList<int>{32, 31, 10, 7, 2}));
        const QJsonObject newest = faults.at(0).toObject();
        QCOMPARE(newest.value("source").toString(), "ПЧ");
        QCOMPARE(newest.value("context").toArray().at(6).toObject().value("value").toDouble(), 5214.0);
        QCOMPARE(faults.at(2).toObject().value("context").toArray().at(0).toObject().value("value").toDouble(), 48.7);
        QVERIFY(faults.at(2).toObject().value("source").toString().endsWith(".csv"));
        QCOMPARE(doc.value("totals").toArray().size(), 2);
        QCOMPARE(doc.value("totals").toArray().at(1).toObject().value("power_on_time_delta").toDouble(), 4.0);

        const QString python = QStandardPaths::findExecutable("python3");
        if (python.isEmpty())
            QSKIP("python3 is not installed");
        QTemporaryDir tmp;
        QFile instance(tmp.filePath("faults.json"));
        QVERIFY(instance.open(QIODevice::WriteOnly));
        instance.write(out);
        instance.close();
        QProcess check;
        check.start(python, {"-c",
                             "import json, sys, jsonschema\n"
                             "jsonschema.validate(json.load(open(sys.argv[1], encoding='utf-8')),"
                             " json.load(open(sys.argv[2], encoding='utf-8')))",
                             instance.fileName(), QStringLiteral(QMR_SOURCE_DIR "/series/faults.schema.json")});
        QVERIFY(check.waitForFinished(60000));
        QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());

        const auto [text_code, text] = cli({});
        QCOMPARE(text_code, 0);
        QVERIFY2(QString::fromUtf8(text).contains("код 32  не позже"), text.constData());
        QVERIFY(QString::fromUtf8(text).contains("впервые замечена"));
    }

    // A plant: qmr-cli plant faults merges each drive's snapshots with the drive itself, and
    // the plant report read back with pdftotext has the journal with the growth of the totals.
    void plant_faults_and_report() {
        QTemporaryDir root;
        DriveSim::Options options;
        options.hours_per_second = 0;
        DriveSim sim(options);
        sim.start();
        const QString inventory = root.filePath("plant.json");
        {
            QFile f(inventory);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{\"format\": 1, \"lines\": [{\"name\": \"line1\", \"port\": \"" +
                    sim.port().toUtf8() +
                    "\", \"baud\": 57600, \"format\": \"8N1\", \"timeout_ms\": 400, \"drives\": [{\"tag\": \"Насос-1\", "
                    "\"address\": 1, \"series\": \"QMR\"}]}]}\n");
        }
        const auto cli = [](QStringList arguments) {
            QProcess p;
            p.start(QStringLiteral(QMR_CLI_EXE), arguments);
            p.waitForFinished(120000);
            return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()));
        };
        QCOMPARE(cli({"plant", "backup", inventory}).first, 0);
        sim.advance_clock(6);
        QVERIFY(sim.trip(44));
        QCOMPARE(cli({"plant", "backup", inventory}).first, 0);
        QVERIFY(sim.trip(45)); // only in the drive

        const auto [code, out] = cli({"plant", "faults", inventory, "--json"});
        QCOMPARE(code, 0);
        QList<int> codes;
        for (const QJsonValue& f : QJsonDocument::fromJson(out.toUtf8()).object().value("faults").toArray())
            codes << f.toObject().value("code").toInt();
        QCOMPARE(codes, (QList<int>{45, 44, 10, 7, 2}));

        if (QStandardPaths::findExecutable("pdftotext").isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
        const QDir snapshots(root.filePath("snapshots"));
        const QStringList names = snapshots.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        QCOMPARE(names.size(), 2);
        const QString pdf = root.filePath("report.pdf");
        QCOMPARE(cli({"plant", "report", inventory, snapshots.filePath(names.last()), "-o", pdf}).first, 0);
        QProcess text;
        text.start("pdftotext", {pdf, "-"});
        QVERIFY(text.waitForFinished(30000));
        const QString got = QString::fromUtf8(text.readAllStandardOutput()).simplified();
        QVERIFY2(got.contains("Журнал ошибок"), qPrintable(got));
        QVERIFY2(got.contains("ПЧ «Насос-1» — с прошлого снимка: 0 ч работы, энергия +0"), qPrintable(got));
        QVERIFY(got.contains("код 44"));
        QVERIFY(!got.contains("код 45")); // not yet in that snapshot
    }

    // More faults between two snapshots than the drive keeps: the journal says that some may
    // be missing before the first it could still see.
    void a_full_journal_without_overlap_marks_a_gap() {
        const auto record = [](quint16 code, quint16 on) {
            return FaultRecord{code, {0, 0, 0, 0, 0, 0, on, 0}};
        };
        const QDateTime t0(QDate(2026, 11, 1), QTime(8, 0), Qt::UTC);
        HistorySnapshot before{t0, "a.csv", {record(3, 10), record(2, 9), record(1, 8)}, {{}, 12, {}}};
        HistorySnapshot after{t0.addDays(1), "b.csv", {record(8, 40), record(7, 30), record(6, 20)},
                              {{}, 50, {}}};
        const auto h = FaultJournal::merge(qmr_history(), {after, before});
        QCOMPARE(h.size(), 1u);
        QCOMPARE(h[0].faults.size(), 6u);
        QCOMPARE(int(h[0].faults[0].record.code), 8);
        QVERIFY(h[0].faults[2].gap_before); // code 6: what came before it may be lost
        QVERIFY(!h[0].faults[3].gap_before);
        QCOMPARE(*h[0].faults[0].power_on_hours_ago, 10.0);
        QCOMPARE(*h[0].faults[0].not_later_than, t0.addDays(1).addSecs(-10 * 3600));
    }
};

QTEST_GUILESS_MAIN(tst_fault_journal)
#include "tst_fault_journal.moc"
