// qmr-cli scan against the simulated drive: what it prints and how it exits.
#include "sim/DriveSim.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

class tst_scan_command : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;

    struct Run {
        int exit_code = -1;
        QString out;
        QString err;
    };

    static Run scan(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral(QMR_CLI_EXE), QStringList{QStringLiteral("scan")} + arguments);
        if (!process.waitForFinished(120'000))
            return {};
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    void start_sim(const SimLine& line, int address, std::vector<int> more_addresses = {}) {
        DriveSim::Options options;
        options.line = line;
        options.address = address;
        options.more_addresses = std::move(more_addresses);
        sim = std::make_unique<DriveSim>(options);
        sim->start();
    }

private slots:
    void cleanup() { sim.reset(); }

    void prints_the_drive_found() {
        start_sim({19200, 'E', 1}, 7);
        const Run run = scan({"--port", sim->port(), "--address", "7", "--baud", "19200"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.out,
                 sim->port() + ", 19200 бит/с, Even, 1 стоп бит, адрес 7, PD00=6 PD01=1 PD02=7\n");
    }

    void two_drives_on_one_line() {
        start_sim({9600, 'O', 1}, 1, {7});
        const Run run = scan({"--port", sim->port(), "--address", "7", "--baud", "9600"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.out, sim->port() +
                              ", 9600 бит/с, Odd, 1 стоп бит, адрес 7, PD00=5 PD01=2 PD02=7\n" +
                              sim->port() +
                              ", 9600 бит/с, Odd, 1 стоп бит, адрес 1, PD00=5 PD01=2 PD02=1\n");
    }

    void all_addresses_as_json() {
        start_sim({57600, 'N', 1}, 42);
        const Run run =
            scan({"--port", sim->port(), "--baud", "57600", "--all-addresses", "--json"});
        QCOMPARE(run.exit_code, 0);
        const QJsonObject result = QJsonDocument::fromJson(run.out.toUtf8()).object();
        const QJsonArray found = result.value("found").toArray();
        QCOMPARE(found.size(), 1);
        const QJsonObject drive = found.at(0).toObject();
        QCOMPARE(drive.value("address").toInt(), 42);
        QCOMPARE(drive.value("baud").toInt(), 57600);
        QCOMPARE(drive.value("parity").toString(), "N");
        QCOMPARE(drive.value("stop_bits").toInt(), 1);
        QCOMPARE(drive.value("format").toString(), "Non, 1 стоп бит");
        QCOMPARE(drive.value("pd02").toInt(), 42);
        QVERIFY(drive.value("drive").toBool());
        QCOMPARE(result.value("tries").toInt(), 4 + 246); // the pass at 1, then 2..247
    }

    void exit_codes_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing answers") << QStringList{"--address", "3", "--baud", "4800"} << 1
                                         << "ПЧ не найден. Проверены скорости 4800 бит/с";
        QTest::newRow("no port") << QStringList{} << 2 << "--port";
        QTest::newRow("bad address") << QStringList{"--address", "248"} << 2 << "--address";
        QTest::newRow("bad speed") << QStringList{"--baud", "115200"} << 2 << "--baud";
        QTest::newRow("missing port")
            << QStringList{"--port", "/dev/qmr-no-such-port"} << 3 << "такого порта нет";
    }
    void exit_codes() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exit_code);
        QFETCH(QString, text);
        start_sim({9600, 'N', 1}, 1);
        if (!arguments.isEmpty() && !arguments.contains("--port"))
            arguments = QStringList{"--port", sim->port()} + arguments;
        const Run run = scan(arguments);
        QCOMPARE(run.exit_code, exit_code);
        QVERIFY2((run.out + run.err).contains(text), qPrintable(run.out + run.err));
    }
};

QTEST_GUILESS_MAIN(tst_scan_command)
#include "tst_scan_command.moc"
