// "Журнал ошибок" offscreen: the connected drive's three faults newest first with their context
// and the "не позже" bound, its backups' totals beside them; the read is one job of the session,
// and the poll asks what it always asked while the window is open.
#include "app/FaultJournalWindow.h"
#include "model/files/BackupStore.h"
#include "model/line/DriveSession.h"
#include "model/line/ParamSet.h"
#include "model/series/SeriesCatalog.h"
#include "model/series/SeriesLoader.h"
#include "sim/DriveSim.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

LineSettings sim_line(const DriveSim& sim) {
    LineSettings line;
    line.port = sim.port();
    line.baud = 57600;
    line.parity = SerialParity::None;
    line.response_timeout_ms = 300;
    return line;
}

std::vector<std::pair<int, int>> reads(const DriveSim& sim) {
    std::vector<std::pair<int, int>> out;
    for (const DriveSim::Request& r : sim.requests())
        out.emplace_back(r.address, r.value);
    return out;
}

} // namespace

class tst_fault_journal_window : public QObject {
    Q_OBJECT

    QTemporaryDir data;

private slots:
    void initTestCase() {
        // The backups of this test alone.
        QVERIFY(data.isValid());
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
    }

    void shows_the_drive_and_its_backups() {
        DriveSim::Options options;
        options.hours_per_second = 0;
        DriveSim sim(options);
        sim.start();
        DriveSession session;
        std::optional<ReadResult> read;
        session.connect(sim_line(sim), qmr_param_set(), nullptr,
                        [&](ReadResult r) { read = std::move(r); });
        QTRY_VERIFY_WITH_TIMEOUT(read.has_value(), 30000);
        QVERIFY(read->done());
        // A backup a day ago, before the drive's last fault (code 10, at 4980 h): its journal
        // then held the two older faults one place newer.
        ParamRecords older = read->records;
        const QStringList rows[] = {{"P916", "P917", "P918", "P919", "P920", "P921", "P922", "P923", "P924"},
                                     {"P915", "P927", "P928", "P929", "P930", "P931", "P932", "P933", "P934"},
                                     {"P914", "P937", "P938", "P939", "P940", "P941", "P942", "P943", "P944"}};
        for (int slot = 0; slot < 2; ++slot)
            for (qsizetype i = 0; i < rows[slot].size(); ++i)
                older.at(rows[slot][i]).device_value = older.at(rows[slot + 1][i]).device_value;
        older.at("P914").device_value = 0;
        older.at("P713").device_value = 5190;
        const QDateTime yesterday = QDateTime::currentDateTimeUtc().addDays(-1);
        QVERIFY(!BackupStore().save(qmr_code_list(), older, sim.port(), 1, yesterday).path.isEmpty());

        std::optional<PollResult> polled;
        sim.clear_requests();
        session.poll(nullptr, [&](PollResult r) { polled = std::move(r); });
        QTRY_VERIFY(polled.has_value());
        const auto poll_requests = reads(sim);

        FaultJournalWindow window(session);
        QSignalSpy shown(&window, &FaultJournalWindow::journal_shown);
        sim.clear_requests();
        window.read(qmr_series(), sim.port(), 1);
        window.show();
        QVERIFY(shown.wait(30000));
        // One job: the history's registers in five blocks, nothing else.
        QCOMPARE(int(sim.requests().size()), 5);

        QTableWidget* t = window.faults_table;
        QCOMPARE(t->rowCount(), 3);
        QCOMPARE(t->item(0, 0)->text(), "код 10");
        QCOMPARE(t->item(1, 0)->text(), "код 7");
        QCOMPARE(t->item(2, 0)->text(), "код 2");
        // 5210 h now, 4980 h at the fault: at least 230 h ago.
        QVERIFY2(t->item(0, 1)->text().startsWith("не позже "), qPrintable(t->item(0, 1)->text()));
        QVERIFY(t->item(0, 1)->text().contains("230 ч включения назад"));
        QVERIFY(t->item(0, 2)->text().contains("(ПЧ)"));      // first seen in the drive
        QVERIFY(t->item(1, 2)->text().contains("(копия)"));  // already in yesterday's backup
        QVERIFY(t->item(1, 2)->toolTip().endsWith(".csv"));
        QCOMPARE(t->horizontalHeaderItem(3)->text(), "Частота, Гц");
        QCOMPARE(t->item(0, 3)->text(), "48.70");
        QCOMPARE(t->item(0, 5)->text(), "561.0");
        QCOMPARE(window.totals_table->rowCount(), 2);
        QCOMPARE(window.totals_table->item(1, 2)->text(), "5210 (+20)");

        sim.clear_requests();
        polled.reset();
        session.poll(nullptr, [&](PollResult r) { polled = std::move(r); });
        QTRY_VERIFY(polled.has_value());
        QCOMPARE(reads(sim), poll_requests);
        if (qEnvironmentVariableIsSet("QMR_SCREENSHOT"))
            window.grab().save(qEnvironmentVariable("QMR_SCREENSHOT"));
    }

    // A series without a history says so; nothing is sent.
    void a_series_without_history_says_so() {
        DriveSession session;
        FaultJournalWindow window(session);
        QSignalSpy shown(&window, &FaultJournalWindow::journal_shown);
        const auto mini = SeriesLoader::load_file(QFINDTESTDATA("data/series/good_minimal.json"));
        QVERIFY(mini.series);
        window.read(*mini.series, "/dev/null", 1);
        QCOMPARE(shown.size(), 1);
        QVERIFY(window.status_label->text().contains("не описывает журнал ошибок"));
    }
};

QTEST_MAIN(tst_fault_journal_window)
#include "tst_fault_journal_window.moc"
