// One flow for both faces: each change to the drive run once through the main window and once
// through qmr-cli against the simulated drive, with the same fault on the line. Both must send
// the same requests, leave the drive the same, and tell the engineer the same outcome.
#include "app/Start_window.h"
#include "model/files/BackupStore.h"
#include "sim/DriveSim.h"
#include "tests/TestFiles.h"
#include "tests/WindowFixture.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(DriveSim::Fault)

namespace {

constexpr int P017 = 0xF011, P713 = 0xF70D, P018 = 0xF012, P322 = 0xF316, P414 = 0xF40E, P904 = 0xF904,
              P955 = 0xF937;
constexpr int STATUS = 0x3000, LIVE = 0x1002, RESET_STEP2 = 0x1F01;

using A = DriveSim::FaultAction;

// The requests on the line, without the window's polls (the command line does not poll).
QStringList requests_sent(const DriveSim& sim) {
    QStringList sent;
    for (const DriveSim::Request& r : sim.requests())
        if (!(r.function == 3 && (r.address == STATUS || r.address == LIVE)))
            sent << QStringLiteral("%1:%2:%3:%4")
                        .arg(r.unit)
                        .arg(r.function)
                        .arg(r.address, 4, 16)
                        .arg(r.value);
    return sent;
}

// The file line of `code` set to `value`.
QByteArray with_value(QByteArray file, const QByteArray& code, int address, quint16 value) {
    const qsizetype at = file.indexOf("\r\n" + code + ',') + 2;
    const qsizetype end = file.indexOf("\r\n", at) + 2;
    return file.replace(at, end - at,
                        code + ',' + QByteArray::number(address) + ',' +
                            QByteArray::number(value) + "\r\n");
}

enum class Change { Write, Reset, Rollback };

// What one face made of the change.
struct Outcome {
    QStringList requests;
    quint16 p017 = 0, p018 = 0;
    int baud = 0;
    QString told; // the window's boxes and status line, or qmr-cli's standard error
    int code = -1; // qmr-cli's exit code
    bool connected = false;
};

} // namespace

class tst_change_flows : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QByteArray reference; // the drive's export as start() leaves it
    int runs = 0;

    std::unique_ptr<DriveSim> start() {
        DriveSim::Options options;
        // A port and a drive of its own for every run (backups follow the drive's fingerprint,
        // so each run's power-on counter is its own), so that each run's backups are its own.
        options.link = dir.filePath(QStringLiteral("drive%1").arg(++runs));
        auto sim = std::make_unique<DriveSim>(options);
        sim->start();
        sim->set_reg(P713, quint16(5210 + 10 * runs));
        sim->set_reg(P414, 65535); // -0,1
        sim->set_reg(P322, 3800);
        sim->set_reg(P904, 3800);
        sim->set_reg(P955, 500);
        return sim;
    }

    // The file the change brings: P017 and P018 changed.
    QString change_file() {
        const QString name = dir.filePath(QStringLiteral("change%1.csv").arg(runs));
        write_all(name, with_value(with_value(reference, "P017", P017, 150), "P018", P018, 101));
        return name;
    }

    Outcome through_window(Change change, const DriveSim::Fault& fault) {
        const auto sim = start();
        qputenv("QMR_EXTRA_PORTS", sim->port().toUtf8());
        Start_window w;
        QStringList told, details;
        capture_messages(w, told, &details);
        w.prompts.confirm = [](const QString&) { return true; };
        w.prompts.choose = [](const QString&, const QString&, const QStringList& buttons) {
            return int(buttons.size()) - 1;
        };
        answer_write_lists(w);
        confirm_device_dialog_soon(w);
        w.Start_window_Load();
        w.btnConnect->click();
        settle(w);
        w.timer1.setInterval(std::chrono::hours(1));
        if (change == Change::Rollback) {
            // The backup the window offers: this drive's newest.
            const BackupStore store;
            QDir().mkpath(store.dir());
            const QString backup = QDir(store.dir()).filePath(
                BackupStore::drive_key(sim->port(), 1) + "_2000-01-01_00-00-00-000.csv");
            [&] { QVERIFY2(QFile::copy(change_file(), backup), qPrintable(backup)); }();
        }
        sim->add_fault(fault);
        switch (change) {
        case Change::Write: {
            const QString file = change_file();
            w.import_config_file([&] { return file; });
            told.clear(); // the import's summary is no part of the write
            details.clear();
            w.bn_wtire_param_Click();
            break;
        }
        case Change::Reset:
            w.rst_zavod_Click();
            break;
        case Change::Rollback:
            w.rollback_item_Click();
            break;
        }
        settle(w);
        told << details << w.label_status->text();
        Outcome outcome{requests_sent(*sim), sim->reg(P017), sim->reg(P018),
                        sim->line().baud, told.join(u'\n'), -1, w.connected()};
        return outcome;
    }

    Outcome through_cli(Change change, const DriveSim::Fault& fault) {
        const auto sim = start();
        // The command line reads the set first, as the window's connect does; the fault counts
        // from the same request on.
        QStringList arguments;
        switch (change) {
        case Change::Write:
        case Change::Rollback:
            arguments << "write" << change_file();
            break;
        case Change::Reset:
            arguments << "reset" << "--yes";
            break;
        }
        arguments << "--port" << sim->port();
        sim->add_fault(fault);
        QProcess process;
        process.start(QStringLiteral(QMR_CLI_EXE), arguments);
        if (!process.waitForFinished(120000))
            process.kill();
        process.waitForFinished();
        Outcome outcome{requests_sent(*sim),
                        sim->reg(P017),
                        sim->reg(P018),
                        sim->line().baud,
                        // The messages, without the progress lines.
                        QString::fromUtf8(process.readAllStandardError())
                            .split(u'\n')
                            .filter(QStringLiteral("qmr-cli: "))
                            .join(u'\n'),
                        process.exitCode(),
                        false};
        return outcome;
    }

private slots:
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::Russian));
        QVERIFY(dir.isValid());
        reference = read_all(QFINDTESTDATA("data/qmr_sim_export.csv"));
        QVERIFY(!reference.isEmpty());
    }

    void same_flow_in_window_and_cli_data() {
        QTest::addColumn<int>("change");
        QTest::addColumn<DriveSim::Fault>("fault");
        QTest::addColumn<int>("code");         // qmr-cli's exit code
        QTest::addColumn<QString>("cli_says"); // on its standard error
        QTest::addColumn<QString>("window_says");
        QTest::addColumn<bool>("connected"); // the window keeps the line
        QTest::addColumn<int>("p017");
        QTest::addColumn<int>("p018");
        QTest::addColumn<int>("baud");

        QTest::newRow("write, a value refused")
            << int(Change::Write) << DriveSim::Fault{A::Exception, 6, P018, 0, false, 3, 0} << 4
            << "адрес 1: Ошибка записи" << "Ошибка записи" << true << 150 << 100 << 57600;
        QTest::newRow("write that loses the drive")
            << int(Change::Write) << DriveSim::Fault{A::Hangup, 6, -1, 0, true, 0, 0} << 3
            << "Связь с ПЧ потеряна: 3 запроса подряд без ответа"
            << "Связь с ПЧ потеряна: 3 запроса подряд без ответа" << false << 100 << 100 << 57600;
        QTest::newRow("reset, reply damaged")
            << int(Change::Reset) << DriveSim::Fault{A::BadCrc, 6, RESET_STEP2, 0, true, 0, 0}
            << 0 << "адрес 1: ПЧ сброшен: теперь 9600 бит/с, адрес 1"
            << "Все парметры сброшены до заводских..." << true << 0 << 0 << 9600;
        QTest::newRow("rollback")
            // No fault: a register nobody asks for.
            << int(Change::Rollback) << DriveSim::Fault{A::NoReply, 3, 0, 0, true, 0, 0} << 0
            << "записано параметров: 2, все прочитаны обратно верно"
            << "Записано параметров: 2, все прочитаны обратно верно" << true << 150 << 101
            << 57600;
    }
    void same_flow_in_window_and_cli() {
        QFETCH(int, change);
        QFETCH(DriveSim::Fault, fault);
        QFETCH(int, code);
        QFETCH(QString, cli_says);
        QFETCH(QString, window_says);
        QFETCH(bool, connected);
        QFETCH(int, p017);
        QFETCH(int, p018);
        QFETCH(int, baud);

        const Outcome window = through_window(Change(change), fault);
        const Outcome cli = through_cli(Change(change), fault);
        QVERIFY(!window.requests.isEmpty());
        QCOMPARE(window.requests, cli.requests);
        QCOMPARE(window.p017, quint16(p017));
        QCOMPARE(window.p018, quint16(p018));
        QCOMPARE(window.baud, baud);
        QCOMPARE(cli.p017, window.p017);
        QCOMPARE(cli.p018, window.p018);
        QCOMPARE(cli.baud, window.baud);
        QVERIFY2(cli.told.contains(cli_says), qPrintable(cli.told));
        QCOMPARE(cli.code, code);
        QVERIFY2(window.told.contains(window_says), qPrintable(window.told));
        QCOMPARE(window.connected, connected);
    }
};

QTEST_MAIN(tst_change_flows)
#include "tst_change_flows.moc"
