// qmr-cli plant as a script runs it: an inventory of simulated lines, its backup, what it says
// and the exit code it ends with.
#include "model/plant/PlantInventory.h"
#include "sim/DriveSim.h"

#include "TestFiles.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

struct Run {
    int code = -1;
    QString out;
    QString err;
};

// A line of the plant file: `drives` are (tag, address).
QByteArray line_json(const QString& name, const QString& port, const QList<QPair<QString, int>>& drives,
                     const QByteArray& extra = {}) {
    QByteArray text = "{\"name\": \"" + name.toUtf8() + "\", \"port\": \"" + port.toUtf8() +
                      "\", " + extra + "\"timeout_ms\": 400, \"drives\": [";
    for (qsizetype i = 0; i < drives.size(); ++i)
        text += (i ? ", " : "") + QByteArray("{\"tag\": \"") + drives[i].first.toUtf8() +
                "\", \"address\": " + QByteArray::number(drives[i].second) +
                ", \"series\": \"QMR\"}";
    return text + "]}";
}

} // namespace

class tst_plant_cli : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<DriveSim> serial;  // drives 1 and 2 at 19200 8E1
    std::unique_ptr<DriveSim> gateway; // drives 1 and 2 behind Modbus TCP

    QString plant(const QList<QPair<QString, int>>& gateway_drives, const QString& name) {
        const QByteArray text =
            "{\"format\": 1, \"lines\": [" +
            line_json(QStringLiteral("line1"), serial->port(),
                      {{QStringLiteral("Насос-1"), 1}, {QStringLiteral("Насос-2"), 2}},
                      "\"baud\": 19200, \"format\": \"8E1\", ") +
            ", " + line_json(QStringLiteral("line2"), gateway->port(), gateway_drives) + "]}";
        const QString path = dir.filePath(name);
        write_all(path, text);
        return path;
    }

    // The backups kept under a plant drive's tag (the build's data folder outlives a run).
    static qsizetype backups_of(const QString& tag) {
        return QDir(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Pelmora/backups/plant/") + tag)
            .entryList({QStringLiteral("*.csv")}, QDir::Files)
            .size();
    }

    // Runs qmr-cli; `started` is called once the first progress line is on standard error.
    Run cli(const QStringList& arguments, bool full_disk = false,
            const std::function<void(QProcess&)>& started = {}) {
        QProcess process;
        process.setChildProcessModifier([full_disk] {
            if (full_disk) {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{400, 400};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
        });
        QString err;
        std::function<void(QProcess&)> on_start = started; // once
        if (on_start)
            connect(&process, &QProcess::readyReadStandardError, this, [&] {
                err += QString::fromUtf8(process.readAllStandardError());
                if (on_start && err.contains(QStringLiteral(" ПЧ\n")))
                    std::exchange(on_start, nullptr)(process);
            });
        process.start(QStringLiteral(QMR_CLI_EXE), arguments);
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
        }
        err += QString::fromUtf8(process.readAllStandardError());
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), err};
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        DriveSim::Options options;
        options.line = {19200, 'E', 1};
        options.more_addresses = {2};
        serial = std::make_unique<DriveSim>(options);
        serial->start();
        options.transport = DriveSim::Transport::ModbusTcp;
        gateway = std::make_unique<DriveSim>(options);
        gateway->start();
    }

    void backs_up_the_plant() {
        const QString path = plant({{QStringLiteral("Вент-1"), 1}, {QStringLiteral("Вент-2"), 2}},
                                   QStringLiteral("plant.json"));
        const Run run = cli({QStringLiteral("plant"), QStringLiteral("backup"), path});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QVERIFY2(run.out.startsWith(QStringLiteral("Снимок: ") + dir.filePath(QStringLiteral("snapshots/"))),
                 qPrintable(run.out));
        QVERIFY(run.out.contains(QStringLiteral("(прочитано ПЧ: 4 из 4)")));
        // Progress for a log: a line a tenth of the drives, the last one complete.
        QVERIFY(run.err.contains(QStringLiteral("Резервное копирование: 4 ПЧ на 2 линиях: 4/4 ПЧ\n")));
    }

    void diff_names_what_changed_between_snapshots() {
        const QString path = plant({{QStringLiteral("Вент-1"), 1}, {QStringLiteral("Вент-2"), 2}},
                                   QStringLiteral("diff.json"));
        const QString root = dir.filePath(QStringLiteral("diff"));
        const QStringList backup{QStringLiteral("plant"), QStringLiteral("backup"), path,
                                 QStringLiteral("-o"), root};
        QCOMPARE(cli(backup).code, 0);
        gateway->set_reg(0xF00A, 4000, 1); // P010 of drive 2 behind the gateway
        QCOMPARE(cli(backup).code, 0);
        gateway->set_reg(0xF00A, 5000, 1);
        QStringList snapshots = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(snapshots.size(), 2);
        for (QString& s : snapshots)
            s = QDir(root).filePath(s);

        const Run changed = cli({QStringLiteral("plant"), QStringLiteral("diff"), path,
                                 snapshots[0], snapshots[1]});
        QCOMPARE(changed.code, 1);
        QVERIFY2(changed.out.contains(QStringLiteral("Вент-2 (line2, адрес 2):\n  P010 ")) &&
                     changed.out.contains(QStringLiteral(": 50,00 → 40,00\n")),
                 qPrintable(changed.out));
        QVERIFY(changed.out.endsWith(QStringLiteral("Отличаются ПЧ: 1 из 4\n")));
        QVERIFY(!changed.out.contains(QStringLiteral("Насос-1")));

        const Run same = cli({QStringLiteral("plant"), QStringLiteral("diff"), path,
                              snapshots[0], snapshots[0]});
        QCOMPARE(same.code, 0);
        // Without a second snapshot each drive goes against its reference: none has one, so
        // nothing was compared and nothing is called equal.
        const Run unreferenced =
            cli({QStringLiteral("plant"), QStringLiteral("diff"), path, snapshots[0]});
        QCOMPARE(unreferenced.code, 1);
        QVERIFY(unreferenced.out.contains(QStringLiteral("Насос-1 (line1, адрес 1): не сравнён: нет эталона")));
        QVERIFY(unreferenced.out.endsWith(QStringLiteral("Отличаются ПЧ: 0 из 4; не сравнены: 4\n")));
    }

    // The report of a second snapshot: every drive in the summary, then the drive that changed
    // since the first and the drive that differs from its reference, with values both ways.
    void report_lists_each_drives_differences() {
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
        const QString root = dir.filePath(QStringLiteral("report"));
        QDir().mkpath(root);
        QString path = plant({{QStringLiteral("Вент-1"), 1}}, QStringLiteral("report/plant.json"));
        const QStringList backup{QStringLiteral("plant"), QStringLiteral("backup"), path};
        QCOMPARE(cli(backup).code, 0);
        const QString snapshots = root + QStringLiteral("/snapshots");
        const QString first = QDir(snapshots).filePath(QDir(snapshots).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0));
        // Насос-2's reference: its own file with P011 other than the drive's.
        QString reference = QString::fromUtf8(read_all(first + QStringLiteral("/Насос-2.csv")));
        reference.replace(QRegularExpression(QStringLiteral("(\\nP011,\\d+,)\\d+")), QStringLiteral("\\11234"));
        write_all(root + QStringLiteral("/ref.csv"), reference.toUtf8());
        write_all(path, read_all(path).replace("\"address\": 2, \"series\": \"QMR\"",
                                               "\"address\": 2, \"series\": \"QMR\", \"reference\": \"ref.csv\""));
        gateway->set_reg(0xF00A, 4000); // P010 of Вент-1
        QCOMPARE(cli(backup).code, 0);
        gateway->set_reg(0xF00A, 5000);
        QStringList names = QDir(snapshots).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(names.size(), 2);

        const QString pdf = root + QStringLiteral("/plant.pdf");
        const Run run = cli({QStringLiteral("plant"), QStringLiteral("report"), path,
                             QDir(snapshots).filePath(names[1]), QStringLiteral("-o"), pdf});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(run.out, QStringLiteral("Отчёт: %1 (страниц: 2)\n").arg(pdf));
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(30000));
        const QString got = QString::fromUtf8(text.readAllStandardOutput()).simplified();
        for (const QString& expected :
             {QStringLiteral("Отчёт по установке"), QStringLiteral(" 3 из 3 "),
              QStringLiteral("Насос-1 line1 1 QMR прочитан с прошлого снимка: нет эталона нет"),
              QStringLiteral("Насос-2 line1 2 QMR прочитан с прошлого снимка: нет от эталона: 1"),
              QStringLiteral("Вент-1 line2 1 QMR прочитан с прошлого снимка: 1 эталона нет"),
              QStringLiteral("ПЧ «Насос-2»: линия line1, адрес 2 Отличаются от эталона ref.csv: 1"),
              QStringLiteral("ПЧ «Вент-1»: линия line2, адрес 1 Изменены с прошлого снимка (%1): 1")
                  .arg(QDateTime::fromString(names[0], QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"))
                           .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))),
              QStringLiteral("P010"), QStringLiteral("40,00"), QStringLiteral("50,00")})
            QVERIFY2(got.contains(expected), qPrintable(expected + QStringLiteral("\n---\n") + got));
        QVERIFY(!got.contains(QStringLiteral("ПЧ «Насос-1»:")));

        // A folder that is no snapshot: nothing written.
        const Run bad = cli({QStringLiteral("plant"), QStringLiteral("report"), path, root,
                             QStringLiteral("-o"), root + QStringLiteral("/bad.pdf")});
        QCOMPARE(bad.code, 5);
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/bad.pdf")));
    }

    void scan_drafts_an_inventory_that_loads() {
        const QString path = dir.filePath(QStringLiteral("draft.json"));
        const Run run = cli({QStringLiteral("plant"), QStringLiteral("scan"), QStringLiteral("--port"),
                             serial->port(), QStringLiteral("--port"), gateway->port(),
                             QStringLiteral("-o"), path});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(run.out, QStringLiteral("Инвентарь: %1 (найдено ПЧ: 4 на 2 линиях)\n").arg(path));
        const auto load = read_plant_inventory(path, {QStringLiteral("QMR")});
        QVERIFY2(load.ok(), qPrintable(load.errors.join(u'\n')));
        const PlantInventory& plant = *load.inventory;
        QCOMPARE(plant.lines.size(), std::size_t(2));
        QCOMPARE(plant.lines[0].port, serial->port());
        QCOMPARE(plant.lines[0].format_text(), QStringLiteral("8E1"));
        QCOMPARE(plant.lines[0].baud, 19200);
        // Behind the gateway: every address asked, the gateway's serial side as the drive says.
        QCOMPARE(plant.lines[1].baud, 19200);
        QCOMPARE(plant.lines[1].format_text(), QStringLiteral("8E1"));
        QStringList tags;
        for (const PlantLine& line : plant.lines)
            for (const PlantDrive& drive : line.drives)
                tags << drive.tag;
        QCOMPARE(tags, (QStringList{QStringLiteral("line1-addr1"), QStringLiteral("line1-addr2"),
                                    QStringLiteral("line2-addr1"), QStringLiteral("line2-addr2")}));

        // A file that is there is the engineer's: never replaced by a draft.
        const QByteArray edited = read_all(path) + ' ';
        write_all(path, edited);
        const Run again = cli({QStringLiteral("plant"), QStringLiteral("scan"), QStringLiteral("--port"),
                               gateway->port(), QStringLiteral("-o"), path});
        QCOMPARE(again.code, 5);
        QCOMPARE(read_all(path), edited);
    }

    void lists_the_drives_it_could_not_read() {
        const QString path = plant({{QStringLiteral("Вент-1"), 1}, {QStringLiteral("Вент-7"), 7}},
                                   QStringLiteral("absent.json"));
        const Run run = cli({QStringLiteral("plant"), QStringLiteral("backup"), path, QStringLiteral("-o"),
                             dir.filePath(QStringLiteral("absent"))});
        QCOMPARE(run.code, 3);
        QVERIFY(run.out.contains(QStringLiteral("(прочитано ПЧ: 3 из 4)")));
        QVERIFY2(run.err.contains(QStringLiteral("qmr-cli: ПЧ «Вент-7» (линия line2, адрес 7): ПЧ не ответил")),
                 qPrintable(run.err));
    }

    void refuses_a_bad_inventory_before_sending_anything() {
        const QString path = dir.filePath(QStringLiteral("bad.json"));
        write_all(path, "{\"format\": 1, \"lines\": [" +
                            line_json(QStringLiteral("line1"), serial->port(),
                                      {{QStringLiteral("A"), 1}, {QStringLiteral("B"), 1}},
                                      "\"baud\": 19200, \"format\": \"8E1\", \"colour\": 1, ") +
                            "]}");
        serial->clear_requests();
        const Run run = cli({QStringLiteral("plant"), QStringLiteral("backup"), path});
        QCOMPARE(run.code, 5);
        QVERIFY(run.err.contains(QStringLiteral("qmr-cli: bad.json: линия «line1»: неизвестный ключ «colour»")));
        QVERIFY(run.err.contains(QStringLiteral("qmr-cli: bad.json: линия «line1», ПЧ «B»: адрес 1 уже занят")));
        QVERIFY(serial->requests().empty());
    }

    void stopped_by_ctrl_c_keeps_what_was_read() {
        // The gateway's second drive is not there: its time-outs keep the run going long enough
        // for the signal to find it under way.
        const QString path = plant({{QStringLiteral("Вент-1"), 1}, {QStringLiteral("Вент-9"), 9}},
                                   QStringLiteral("stopped.json"));
        const QString root = dir.filePath(QStringLiteral("stopped"));
        const Run run = cli({QStringLiteral("plant"), QStringLiteral("backup"), path, QStringLiteral("-o"), root},
                            false, [](QProcess& p) { ::kill(pid_t(p.processId()), SIGINT); });
        QCOMPARE(run.code, 3);
        QVERIFY2(run.out.contains(QStringLiteral(", остановлен)")), qPrintable(run.out + run.err));
        const QString summary = QString::fromUtf8(read_all(
            QDir(root).filePath(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0)) +
            QStringLiteral("/summary.csv")));
        QVERIFY2(summary.contains(QStringLiteral("не прочитан,остановлено")), qPrintable(summary));
    }

    void restores_a_drive_from_a_snapshot_data() {
        QTest::addColumn<bool>("gateway");
        QTest::addColumn<bool>("replacement");
        QTest::newRow("pty, a changed parameter") << false << false;
        QTest::newRow("gateway, a changed parameter") << true << false;
        QTest::newRow("pty, a new drive at factory settings") << false << true;
        QTest::newRow("gateway, a new drive at factory settings") << true << true;
    }
    // A drive at address 3 (19200 8E1 on a pty) is backed up, then changed or replaced by one at
    // its factory settings, and restored: the drive holds its snapshot again and answers where
    // the inventory lists it; the backup before the write is under its tag.
    void restores_a_drive_from_a_snapshot() {
        QFETCH(bool, gateway);
        QFETCH(bool, replacement);
        DriveSim::Options options;
        options.line = {19200, 'E', 1};
        options.address = 3;
        if (gateway) {
            options.transport = DriveSim::Transport::ModbusTcp;
            // A new drive at 9600 8N1 is only reached through a gateway whose serial side is.
            if (replacement)
                options.line = {9600, 'N', 1};
        }
        DriveSim sim(options);
        sim.start();
        const QString tag = QStringLiteral("pump-%1%2").arg(gateway ? "gw" : "pty", replacement ? "-new" : "");
        const QString name = tag + QStringLiteral(".json");
        write_all(dir.filePath(name),
                  "{\"format\": 1, \"lines\": [" +
                      line_json(QStringLiteral("line1"), sim.port(), {{tag, 3}},
                                gateway ? "" : "\"baud\": 19200, \"format\": \"8E1\", ") +
                      "]}");
        const QString path = dir.filePath(name);
        const QString root = dir.filePath(tag);
        sim.set_reg(0xF00A, 4000); // P010: not the factory value
        QCOMPARE(cli({QStringLiteral("plant"), QStringLiteral("backup"), path, QStringLiteral("-o"), root}).code, 0);
        const QString snapshot =
            QDir(root).filePath(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0));

        if (replacement) {
            QStringList reset{QStringLiteral("reset"), QStringLiteral("--yes"), QStringLiteral("--no-backup"),
                              QStringLiteral("--port"), sim.port(), QStringLiteral("--address"),
                              QStringLiteral("3")};
            if (!gateway)
                reset << QStringLiteral("--baud") << QStringLiteral("19200") << QStringLiteral("--parity")
                      << QStringLiteral("E");
            else // the gateway's serial side is at the factory settings already
                reset << QStringLiteral("--allow-line-change");
            const Run factory = cli(reset);
            QVERIFY2(factory.code == 0, qPrintable(factory.err));
            QCOMPARE(sim.unit_address(), 1);
            QVERIFY(sim.reg(0xF00A) != 4000);
        } else {
            sim.set_reg(0xF00A, 4500);
        }
        const qsizetype kept = backups_of(tag);
        QStringList restore{QStringLiteral("plant"), QStringLiteral("restore"), path, snapshot,
                            QStringLiteral("--tag"), tag};
        if (replacement)
            restore << QStringLiteral("--replacement");
        const Run run = cli(restore);
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err.right(800)));
        QVERIFY2(run.out.startsWith(QStringLiteral("ПЧ «%1» восстановлен из ").arg(tag)), qPrintable(run.out));
        QCOMPARE(sim.reg(0xF00A), quint16(4000));
        QCOMPARE(sim.unit_address(), 3);
        if (!gateway)
            QCOMPARE(sim.line(), (SimLine{19200, 'E', 1}));
        QCOMPARE(backups_of(tag), kept + 1);

        // Restored already: nothing is sent again.
        const Run again = cli({QStringLiteral("plant"), QStringLiteral("restore"), path, snapshot,
                               QStringLiteral("--tag"), tag});
        QVERIFY2(again.code == 0 && again.err.contains(QStringLiteral("адрес 3: записывать нечего")),
                 qPrintable(again.err));
    }

    // A replacement is told by who it is. A line of two drives (A at 1, B at 3) is backed up;
    // then B is replaced and a drive is alone at address 1: A itself (refused, exit 4), a new
    // drive at its factory values (restored to address 3), or a configured drive nobody
    // listed (stopped, exit 4). Nothing is sent to a drive that is not the new one.
    void replacement_is_told_by_who_it_is_data() {
        QTest::addColumn<DriveSim::Transport>("transport");
        QTest::addColumn<QString>("alone"); // who is alone at address 1
        for (const auto& [transport, name] :
             {std::pair{DriveSim::Transport::ModbusTcp, "Modbus TCP"},
              std::pair{DriveSim::Transport::RtuOverTcp, "RTU over TCP"}})
            for (const char* alone : {"listed", "new", "configured"})
                QTest::addRow("%s, %s drive at address 1", name, alone)
                    << transport << QString::fromLatin1(alone);
    }
    void replacement_is_told_by_who_it_is() {
        QFETCH(DriveSim::Transport, transport);
        QFETCH(QString, alone);
        DriveSim::Options options;
        options.line = {9600, 'N', 1};
        options.more_addresses = {3};
        options.transport = transport;
        auto line = std::make_unique<DriveSim>(options);
        line->start();
        line->set_reg(0xF00A, 4000, 1); // B's P010: not the factory value
        const QString tag = QStringLiteral("B-%1-%2").arg(int(transport)).arg(alone);
        const QString path = dir.filePath(tag + QStringLiteral(".json"));
        write_all(path, "{\"format\": 1, \"lines\": [" +
                            line_json(QStringLiteral("line1"), line->port(),
                                      {{QStringLiteral("A-") + tag, 1}, {tag, 3}}) +
                            "]}");
        const QString root = dir.filePath(tag);
        QCOMPARE(cli({QStringLiteral("plant"), QStringLiteral("backup"), path, QStringLiteral("-o"), root}).code, 0);
        const QString snapshot =
            QDir(root).filePath(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0));

        // B is taken away; one drive answers at address 1 of the same gateway.
        options.more_addresses.clear();
        options.tcp_port = line->tcp_port();
        line.reset();
        DriveSim sim(options);
        sim.start();
        if (alone != u"listed") {
            // Fresh from the factory: its factory values, counters of its own (P713).
            const Run factory = cli({QStringLiteral("reset"), QStringLiteral("--yes"),
                                     QStringLiteral("--no-backup"), QStringLiteral("--allow-line-change"),
                                     QStringLiteral("--port"), sim.port()});
            QVERIFY2(factory.code == 0, qPrintable(factory.err));
            sim.set_reg(0xF70D, 7777);
            sim.clear_requests();
        }
        if (alone == u"configured")
            sim.set_reg(0xF011, 150); // P017
        const Run run = cli({QStringLiteral("plant"), QStringLiteral("restore"), path, snapshot,
                             QStringLiteral("--tag"), tag, QStringLiteral("--replacement")});
        const auto writes = [&sim] {
            int n = 0;
            for (const DriveSim::Request& r : sim.requests())
                n += r.function == 6 ? 1 : 0;
            return n;
        };
        if (alone == u"new") {
            QVERIFY2(run.code == 0, qPrintable(run.out + run.err.right(800)));
            QCOMPARE(sim.unit_address(), 3);
            QCOMPARE(sim.reg(0xF00A), quint16(4000));
            return;
        }
        QCOMPARE(run.code, 4);
        QCOMPARE(writes(), 0);
        QCOMPARE(sim.unit_address(), 1);
        QVERIFY2(run.err.contains(alone == u"listed"
                                      ? QStringLiteral("по адресу 1 отвечает ПЧ «A-%1»").arg(tag)
                                      : QStringLiteral("не с заводскими значениями")),
                 qPrintable(run.err));
        if (alone == u"configured") {
            QVERIFY2(run.err.contains(QStringLiteral("P017 = 150")), qPrintable(run.err));
            // Seen and confirmed: written all the same.
            const Run confirmed =
                cli({QStringLiteral("plant"), QStringLiteral("restore"), path, snapshot,
                     QStringLiteral("--tag"), tag, QStringLiteral("--replacement"),
                     QStringLiteral("--configured")});
            QVERIFY2(confirmed.code == 0, qPrintable(confirmed.err.right(800)));
            QCOMPARE(sim.unit_address(), 3);
        }
    }

    // A file that takes the drive elsewhere than the inventory lists it is written and read
    // back there, but the restore is no success: the plant would not find the drive.
    void restore_checks_the_drive_answers_where_listed() {
        DriveSim::Options options;
        options.address = 3;
        options.transport = DriveSim::Transport::ModbusTcp;
        DriveSim sim(options);
        sim.start();
        const QString path = dir.filePath(QStringLiteral("elsewhere.json"));
        write_all(path, "{\"format\": 1, \"lines\": [" +
                            line_json(QStringLiteral("line1"), sim.port(), {{QStringLiteral("moved"), 3}}) + "]}");
        const QString snapshot = dir.filePath(QStringLiteral("elsewhere"));
        QDir().mkpath(snapshot);
        QVERIFY(QProcess::execute(QStringLiteral(QMR_CLI_EXE),
                                  {QStringLiteral("read"), QStringLiteral("--port"), sim.port(),
                                   QStringLiteral("--address"), QStringLiteral("3"), QStringLiteral("-o"),
                                   snapshot + QStringLiteral("/moved.csv")}) == 0);
        QString file = QString::fromUtf8(read_all(snapshot + QStringLiteral("/moved.csv")));
        file.replace(QRegularExpression(QStringLiteral("(\\nPD02,\\d+,)\\d+")), QStringLiteral("\\15"));
        write_all(snapshot + QStringLiteral("/moved.csv"), file.toUtf8());

        const Run run = cli({QStringLiteral("plant"), QStringLiteral("restore"), path, snapshot,
                             QStringLiteral("--tag"), QStringLiteral("moved")});
        QCOMPARE(sim.unit_address(), 5);
        QCOMPARE(run.code, 3);
        QVERIFY2(run.err.contains(QStringLiteral("ПЧ «moved» не отвечает там, где указан в инвентаре (%1 · адрес 3)")
                                      .arg(sim.port())),
                 qPrintable(run.err.right(600)));
    }

    // Refused before anything is sent: no such drive, no file in the snapshot, and a new drive
    // at address 1 that the line could not tell from the drive it already has there.
    void restore_refuses_what_it_cannot_do_safely() {
        const QString path = plant({{QStringLiteral("Вент-1"), 1}, {QStringLiteral("Вент-2"), 2}},
                                   QStringLiteral("refused.json"));
        const QString snapshot = dir.filePath(QStringLiteral("refused-snapshot"));
        QDir().mkpath(snapshot);
        write_all(snapshot + QStringLiteral("/Вент-2.csv"), "P010,5000\r\n");
        gateway->clear_requests();
        const auto restore = [&](const QString& tag, bool replacement) {
            QStringList arguments{QStringLiteral("plant"), QStringLiteral("restore"), path,
                                  snapshot, QStringLiteral("--tag"), tag};
            if (replacement)
                arguments << QStringLiteral("--replacement");
            return cli(arguments);
        };
        const Run unknown = restore(QStringLiteral("Вент-3"), false);
        QCOMPARE(unknown.code, 5);
        QVERIFY(unknown.err.contains(QStringLiteral("в инвентаре нет ПЧ «Вент-3»")));
        const Run no_file = restore(QStringLiteral("Вент-1"), false);
        QCOMPARE(no_file.code, 5);
        QVERIFY(no_file.err.contains(QStringLiteral("нет файла ПЧ «Вент-1»")));
        const Run clash = restore(QStringLiteral("Вент-2"), true);
        QCOMPARE(clash.code, 5);
        QVERIFY2(clash.err.contains(QStringLiteral("по адресу 1 указан ПЧ «Вент-1», а в снимке")),
                 qPrintable(clash.err));
        QVERIFY(gateway->requests().empty());
    }

    // A reader that goes away (`| head -c 1`) mutes the output and nothing more: the run goes
    // on to its end, its snapshot named and its summary marking the drive it could not read.
    void a_closed_output_does_not_end_the_run() {
        const QString path = plant({{QStringLiteral("Вент-1"), 1}, {QStringLiteral("Вент-9"), 9}},
                                   QStringLiteral("piped.json"));
        const QString root = dir.filePath(QStringLiteral("piped"));
        QProcess shell;
        shell.start(QStringLiteral("bash"),
                    {QStringLiteral("-c"),
                     QStringLiteral("\"$0\" plant backup \"$1\" -o \"$2\" 2>&1 | head -c 1 "
                                    ">/dev/null; exit \"${PIPESTATUS[0]}\""),
                     QStringLiteral(QMR_CLI_EXE), path, root});
        QVERIFY(shell.waitForFinished(120000));
        QCOMPARE(shell.exitCode(), 3); // Вент-9 does not answer; not killed by SIGPIPE
        const QStringList folders =
            QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(folders.size(), 1);
        QVERIFY2(!folders[0].startsWith(u'.'), qPrintable(folders[0]));
        const QString summary =
            QString::fromUtf8(read_all(QDir(root).filePath(folders[0] + "/summary.csv")));
        QVERIFY2(summary.contains(QStringLiteral("Вент-9")) && summary.contains(QStringLiteral("Вент-1")),
                 qPrintable(summary));
    }

    // A gateway whose drives answer slower than a scan's try waits: the line is named with
    // the wait used and how to wait longer, and the scan is no success.
    void scan_names_a_line_that_gave_nothing() {
        DriveSim::Options options;
        options.transport = DriveSim::Transport::ModbusTcp;
        options.reply_delay_ms = 2000;
        DriveSim slow(options);
        slow.start();
        const Run run = cli({QStringLiteral("plant"), QStringLiteral("scan"), QStringLiteral("--port"),
                             slow.port(), QStringLiteral("-o"), dir.filePath(QStringLiteral("slow.json"))});
        QVERIFY2(run.code != 0, qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("line1 (%1): не ответил ни один ПЧ (ожидание ответа "
                                                 "200 мс на каждый адрес)")
                                      .arg(slow.port())),
                 qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("--timeout 2500")), qPrintable(run.err));
    }

    void a_full_disk_leaves_no_finished_snapshot() {
        const QString path = plant({{QStringLiteral("Вент-1"), 1}}, QStringLiteral("full.json"));
        const QString root = dir.filePath(QStringLiteral("full"));
        const Run run = cli({QStringLiteral("plant"), QStringLiteral("backup"), path, QStringLiteral("-o"), root},
                            true);
        QCOMPARE(run.code, 5);
        QVERIFY2(run.err.contains(QStringLiteral("снимок не завершён")), qPrintable(run.err));
        // Only the hidden working folder: no folder that looks like a finished snapshot.
        QCOMPARE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{});
    }
};

QTEST_MAIN(tst_plant_cli)
#include "tst_plant_cli.moc"
