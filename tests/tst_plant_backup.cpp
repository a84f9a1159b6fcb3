// A plant's backup: three lines of three simulated drives each (a pseudo-terminal, a Modbus TCP
// gateway and a serial device server), worked at once, into snapshots that say what changed.
#include "model/line/ParamSet.h"
#include "model/plant/PlantBackup.h"
#include "sim/DriveSim.h"

#include "TestFiles.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The register addresses of the two parameters; 0xF00A is 61450, which is the number the snapshot
// file shows beside P010.
constexpr int P010 = 0xF00A, P008 = 0xF008;

// The template lookup given to PlantBackup: only the series "QMR" yields a parameter set, and any
// other series gets nullopt.
std::optional<DriveSetTemplate> qmr_set(const QString& series) {
    if (series != u"QMR")
        return std::nullopt;
    return DriveSetTemplate{qmr_param_set(), qmr_code_list()};
}

// Builds a tag from a zero-based line index and a drive address; for example, tag(2, 2) gives
// "line3-addr2", the drive the summary check expects to have changed.
QString tag(int line, int address) {
    return QStringLiteral("line%1-addr%2").arg(line + 1).arg(address);
}

} // namespace

class tst_plant_backup : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::vector<std::unique_ptr<DriveSim>> sims; // one a line

    // Every simulator runs at 19200 8E1 and answers at addresses 1, 2 and 3, which matches the
    // three drives that plant() lists on each line.
    static DriveSim::Options line_options(DriveSim::Transport transport) {
        DriveSim::Options options;
        options.transport = transport;
        options.line = {19200, 'E', 1};
        options.address = 1;
        options.more_addresses = {2, 3};
        return options;
    }

    // Builds one line for each running simulator, in the order of sims, using that simulator's
    // port and three QMR drives at addresses 1 to 3; the tests index lines by this order.
    PlantInventory plant() const {
        PlantInventory inventory;
        for (std::size_t l = 0; l < sims.size(); ++l) {
            PlantLine line;
            line.name = QStringLiteral("line%1").arg(l + 1);
            line.port = sims[l]->port();
            line.baud = 19200;
            line.parity = SerialParity::Even;
            line.format_known = true;
            line.timeout_ms = 400; // what an absent drive costs
            for (int address = 1; address <= 3; ++address)
                line.drives.push_back({tag(int(l), address), address, QStringLiteral("QMR"), {}, {}});
            inventory.lines.push_back(line);
        }
        return inventory;
    }

    // Runs a backup of `inventory` to its end; `during` may act on its progress.
    PlantBackupResult backup(const PlantInventory& inventory, const QString& root,
                             const QDateTime& when,
                             const std::function<void(PlantBackup&, int, int)>& during = {}) {
        // The run gets the temporary folder's path, the snapshot root and the QMR lookup; it lives
        // only inside this call, so the lambdas that capture it by reference never outlive it.
        PlantBackup run(inventory, dir.path(), root, qmr_set);
        std::optional<PlantBackupResult> result;
        connect(&run, &PlantBackup::finished, this,
                [&](const PlantBackupResult& r) { result = r; });
        // line_progress is connected only when a callback is given, so a plain backup ignores
        // progress.
        if (during)
            connect(&run, &PlantBackup::line_progress, this,
                    [&](int line, int done, int) { during(run, line, done); });
        // A run that will not start ends the whole test program with the run's own error text.
        if (!run.start(when))
            qFatal("%s", qPrintable(run.error()));
        // Polls for up to 600 × 100 ms, that is 60 s; qWait keeps the event loop turning, so the
        // run's signals, including finished, are delivered.
        for (int i = 0; i < 600 && !result; ++i)
            QTest::qWait(100);
        if (!result)
            qFatal("the backup did not end");
        return *result;
    }

    // Looks a drive up by tag, so the tests do not depend on the order of result.drives.
    static const PlantDriveResult& row(const PlantBackupResult& result, const QString& tag) {
        const auto found = std::find_if(result.drives.begin(), result.drives.end(),
                                        [&](const PlantDriveResult& r) { return r.tag == tag; });
        Q_ASSERT(found != result.drives.end());
        return *found;
    }

private slots:
    // Runs before each test function: fresh simulators mean registers set or lines unplugged in
    // one test never reach the next. The order Pty, ModbusTcp, RtuOverTcp gives line indices 0, 1
    // and 2, which the fault rows rely on.
    void init() {
        sims.clear();
        for (const auto transport : {DriveSim::Transport::Pty, DriveSim::Transport::ModbusTcp,
                                     DriveSim::Transport::RtuOverTcp}) {
            sims.push_back(std::make_unique<DriveSim>(line_options(transport)));
            sims.back()->start();
        }
    }
    void cleanup() { sims.clear(); }

    void every_drive_into_a_snapshot_then_what_changed() {
        const QString root = dir.filePath(QStringLiteral("every"));
        sims[1]->set_reg(P010, 4500, 2); // line 2, address 3
        const QDateTime first(QDate(2026, 12, 14), QTime(10, 0, 0));
        const PlantBackupResult result = backup(plant(), root, first);
        QVERIFY2(result.all_read(), qPrintable(result.error));
        QCOMPARE(result.drives.size(), std::size_t(9));
        // The snapshot folder is named from `when` as yyyy-MM-ddTHH-mm-ss, with hyphens where the
        // time had colons.
        QCOMPARE(result.snapshot, QDir(root).filePath(QStringLiteral("2026-12-14T10-00-00")));
        // Only the finished folder is left, with a file a drive and the summary.
        QCOMPARE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("2026-12-14T10-00-00")});
        // 10 files: one CSV for each of the 9 drives, plus summary.csv.
        QCOMPARE(QDir(result.snapshot).entryList(QDir::Files).size(), 10);
        const QByteArray file = read_all(result.snapshot + QStringLiteral("/line2-addr3.csv"));
        // Each row reads code, register address in decimal, value, with CRLF line ends: P010 is at
        // 0xF00A = 61450 and holds the 4500 set above.
        QVERIFY(file.contains("\r\nP010,61450,4500\r\n"));
        for (const PlantDriveResult& r : result.drives)
            QVERIFY(!r.changed); // no earlier snapshot

        // A drive changed since: the next snapshot names it and its parameter, only there.
        sims[2]->set_reg(P008, 20, 1);
        const PlantBackupResult second =
            backup(plant(), root, first.addSecs(3600));
        QVERIFY(second.all_read());
        for (const PlantDriveResult& r : second.drives) {
            // Now that an earlier snapshot exists, changed is set for every drive; drives that did
            // not change get an empty list rather than no list.
            QVERIFY(r.changed);
            QCOMPARE(*r.changed, r.tag == tag(2, 2) ? QStringList{QStringLiteral("P008")}
                                                    : QStringList{});
        }
        const QByteArray summary = read_all(second.snapshot + QStringLiteral("/summary.csv"));
        QVERIFY(summary.startsWith("тег,линия,адрес,серия,результат,причина,"));
        // After tag, line, address, series, result and reason comes the list of changed
        // parameters, and "нет" when there are none, as the next check shows.
        QVERIFY2(summary.contains("line3-addr2,line3,2,QMR,прочитан,,P008,\r\n"), summary);
        QVERIFY(summary.contains("line1-addr1,line1,1,QMR,прочитан,,нет,\r\n"));
    }

    void a_reference_compared_without_what_the_line_sets_apart() {
        const QString root = dir.filePath(QStringLiteral("reference"));
        // The reference is drive 1's file; drive 2 differs from it in its address and in its own
        // power-on time and energy counters only.
        const PlantBackupResult first =
            backup(plant(), root, QDateTime(QDate(2026, 12, 14), QTime(11, 0, 0)));
        QVERIFY(first.all_read());
        // The reference is written under dir.path(), the same folder that PlantBackup is given,
        // and is named below only by its relative name.
        write_all(dir.filePath(QStringLiteral("ref.csv")),
                  read_all(first.snapshot + QStringLiteral("/line1-addr1.csv")));
        PlantInventory inventory = plant();
        for (PlantDrive& drive : inventory.lines[0].drives) {
            drive.reference = QStringLiteral("ref.csv");
            // Only the drive at address 2 leaves out PD02, P713 and P714; drive 1 is compared
            // against its own file in full.
            if (drive.address == 2)
                drive.ignore = {QStringLiteral("PD02"), QStringLiteral("P713"),
                                QStringLiteral("P714")};
        }
        // Drive 3 names a file that does not exist: this must give that drive a reference_error,
        // yet the run still finishes.
        inventory.lines[0].drives[2].reference = QStringLiteral("missing.csv");
        const PlantBackupResult result =
            backup(inventory, root, QDateTime(QDate(2026, 12, 14), QTime(11, 5, 0)));
        QCOMPARE(*row(result, tag(0, 1)).differs, QStringList{});
        QCOMPARE(*row(result, tag(0, 2)).differs, QStringList{}); // PD02, counters left out
        QVERIFY(!row(result, tag(0, 3)).reference_error.isEmpty());
        QVERIFY(!row(result, tag(1, 1)).differs); // no reference
    }

    // Each row gives the fault, the zero-based line it hits, and the tags expected to fail, in the
    // order of result.drives.
    void a_fault_stays_on_its_line_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("line");
        QTest::addColumn<QStringList>("failed");
        QTest::newRow("gateway refuses connections")
            << "refused" << 1 << QStringList{tag(1, 1), tag(1, 2), tag(1, 3)};
        QTest::newRow("serial port not there")
            << "no port" << 0 << QStringList{tag(0, 1), tag(0, 2), tag(0, 3)};
        QTest::newRow("a drive that does not answer")
            << "absent" << 2 << QStringList{tag(2, 2)};
        QTest::newRow("gateway gone after its first drive")
            << "gone" << 1 << QStringList{tag(1, 2), tag(1, 3)};
    }
    void a_fault_stays_on_its_line() {
        QFETCH(QString, fault);
        QFETCH(int, line);
        QFETCH(QStringList, failed);
        PlantInventory inventory = plant();
        if (fault == u"refused") {
            sims[line]->unplug();
        } else if (fault == u"no port") {
            // A path in the temporary folder that is never created, so the port cannot be opened.
            inventory.lines[line].port = dir.filePath(QStringLiteral("no-such-port"));
        } else if (fault == u"absent") {
            // No simulator answers at address 9, so only this drive times out after the line's 400
            // ms.
            inventory.lines[line].drives[1].address = 9;
        }
        // Each data row writes under its own root, so snapshots from different rows never meet.
        const QString root = dir.filePath(QStringLiteral("fault-") + QTest::currentDataTag());
        const PlantBackupResult result =
            backup(inventory, root, QDateTime(QDate(2026, 12, 14), QTime(12, 0, 0)),
                   [&](PlantBackup&, int at, int done) {
                       if (fault == u"gone" && at == line && done == 1)
                           sims[line]->unplug();
                   });
        QVERIFY(!result.all_read());
        QVERIFY(result.error.isEmpty()); // what was read is in a finished snapshot
        QStringList failed_tags;
        for (const PlantDriveResult& r : result.drives) {
            if (r.state == PlantDriveResult::State::Read)
                continue;
            // In this test a drive that is not Read must be Failed; a Stopped drive fails the
            // check.
            QCOMPARE(r.state, PlantDriveResult::State::Failed);
            QVERIFY(!r.reason.isEmpty());
            failed_tags << r.tag;
        }
        QCOMPARE(failed_tags, failed);
        // A port that cannot be opened is tried once, not once a drive.
        if (fault == u"refused" || fault == u"no port")
            QCOMPARE(row(result, failed[2]).reason, row(result, failed[0]).reason);
        // A summary is written even when some drives failed.
        QVERIFY(QFileInfo(result.snapshot + QStringLiteral("/summary.csv")).isFile());
    }

    // The report reads the summary back as the run wrote it, reasons with commas, quotes and
    // line ends included.
    void summary_reads_back_as_written() {
        // The three rows cover Read, Failed and Stopped, and lists that are empty as well as lists
        // that are absent, which must come back apart.
        std::vector<PlantDriveResult> rows(3);
        // A tag with a comma and quotes has to be quoted in the CSV and unquoted again when read.
        rows[0] = {QStringLiteral("Насос, \"1\""), QStringLiteral("line1"), 3, QStringLiteral("QMR"),
                   PlantDriveResult::State::Read, {}, QStringList{QStringLiteral("P010"), QStringLiteral("P011")},
                   QStringList{}, {}};
        // The reason holds a comma and a CRLF, and this row alone sets reference_error.
        rows[1] = {QStringLiteral("B"), QStringLiteral("line2"), 247, QStringLiteral("HTW"),
                   PlantDriveResult::State::Failed, QStringLiteral("ПЧ не ответил,\r\nдважды"),
                   std::nullopt, std::nullopt, QStringLiteral("нет файла")};
        rows[2] = {QStringLiteral("C"), QStringLiteral("line2"), 1, QStringLiteral("QMR"),
                   PlantDriveResult::State::Stopped, QStringLiteral("остановлено"), std::nullopt,
                   std::nullopt, {}};
        QTemporaryDir folder;
        write_all(folder.filePath(QStringLiteral("summary.csv")), plant_summary_csv(rows));
        QString error;
        const auto back = read_plant_summary(folder.path(), &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(back->size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const PlantDriveResult& a = rows[i];
            const PlantDriveResult& b = (*back)[i];
            QCOMPARE(b.tag, a.tag);
            QCOMPARE(b.line, a.line);
            QCOMPARE(b.address, a.address);
            QCOMPARE(b.series, a.series);
            QCOMPARE(b.state, a.state);
            QCOMPARE(b.reason, a.reason);
            // optional lists are compared as a whole, so an empty list read back as nullopt, or
            // the reverse, fails here.
            QCOMPARE(b.changed, a.changed);
            QCOMPARE(b.differs, a.differs);
            QCOMPARE(b.reference_error, a.reference_error);
        }
        // Row 1 is the header; row 2 has too few fields, so the error must name row 2.
        write_all(folder.filePath(QStringLiteral("summary.csv")), "тег\r\nA,line1,x\r\n");
        QVERIFY(!read_plant_summary(folder.path(), &error));
        QVERIFY2(error.endsWith(QStringLiteral("строка 2 не читается")), qPrintable(error));
    }

    void stopped_keeps_what_was_read() {
        const QString root = dir.filePath(QStringLiteral("stopped"));
        // asked makes stop() be called only once, on the first progress signal, whichever line
        // sends it.
        bool asked = false;
        const PlantBackupResult result =
            backup(plant(), root, QDateTime(QDate(2026, 12, 14), QTime(13, 0, 0)),
                   [&](PlantBackup& run, int, int) {
                       if (!asked)
                           run.stop();
                       asked = true;
                   });
        QVERIFY(result.stopped);
        QVERIFY(!result.all_read());
        QVERIFY(result.error.isEmpty());
        int read = 0;
        for (const PlantDriveResult& r : result.drives) {
            if (r.state == PlantDriveResult::State::Read) {
                ++read;
                // Each drive that was read has its file, named after its tag, in the snapshot even
                // though the run was stopped.
                QVERIFY(QFileInfo(result.snapshot + u'/' + r.tag + QStringLiteral(".csv")).isFile());
            } else {
                QCOMPARE(r.state, PlantDriveResult::State::Stopped);
            }
        }
        // The first drive done stopped the others after their request in flight: each line
        // reads at most the drive it was reading.
        QVERIFY(read >= 1 && read <= 3);
        // The summary marks the drives the stop kept from being read.
        QVERIFY(read_all(result.snapshot + QStringLiteral("/summary.csv")).contains("не прочитан"));
    }
};

QTEST_MAIN(tst_plant_backup)
#include "tst_plant_backup.moc"
