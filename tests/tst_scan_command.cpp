// qmr-cli scan against the simulated drive: what it prints and how it exits.
#include "sim/DriveSim.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

// Registering the enum as a metatype lets the data rows of over_a_gateway carry it through
// addColumn and QFETCH.
Q_DECLARE_METATYPE(DriveSim::Transport)

class tst_scan_command : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;

    // The default exit_code of -1 marks a run that did not finish in time. Every test compares the
    // exit code, so a hung process fails the test instead of passing with empty output.
    struct Run {
        int exit_code = -1;
        QString out;
        QString err;
    };

    // Runs the CLI built at QMR_CLI_EXE with "scan" put before the given arguments. It waits up to
    // two minutes and then collects both streams as UTF-8. On a timeout it returns the default
    // Run, with empty texts and exit code -1.
    static Run scan(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral(QMR_CLI_EXE), QStringList{QStringLiteral("scan")} + arguments);
        if (!process.waitForFinished(120'000))
            return {};
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Replaces any simulator still held. more_addresses puts further drives on the same line, as
    // two_drives_on_one_line needs.
    void start_sim(const SimLine& line, int address, std::vector<int> more_addresses = {}) {
        DriveSim::Options options;
        options.line = line;
        options.address = address;
        options.more_addresses = std::move(more_addresses);
        sim = std::make_unique<DriveSim>(options);
        sim->start();
    }

private slots:
    // Qt Test calls cleanup after each test function and after each data row. Dropping the
    // simulator here frees its port before the next test starts another one.
    void cleanup() { sim.reset(); }

    void prints_the_drive_found() {
        // The expected line ends with PD02=7, the same value as the address the simulator was
        // given.
        start_sim({19200, 'E', 1}, 7);
        const Run run = scan({"--port", sim->port(), "--address", "7", "--baud", "19200"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.out,
                 sim->port() + ", 19200 бит/с, Even, 1 стоп бит, адрес 7, PD00=6 PD01=1 PD02=7\n");
    }

    void two_drives_on_one_line() {
        // The drive asked for (7) is expected first, and the other drive on the line (1) after it.
        start_sim({9600, 'O', 1}, 1, {7});
        const Run run = scan({"--port", sim->port(), "--address", "7", "--baud", "9600"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.out, sim->port() +
                              ", 9600 бит/с, Odd, 1 стоп бит, адрес 7, PD00=5 PD01=2 PD02=7\n" +
                              sim->port() +
                              ", 9600 бит/с, Odd, 1 стоп бит, адрес 1, PD00=5 PD01=2 PD02=1\n");
    }

    void all_addresses_as_json() {
        // The drive sits at 42, not 1. The pass at address 1 tries the four formats (4 tries), and
        // only the sweep of addresses 2..247 finds it. The sweep counts all 246 addresses even
        // after the find.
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

    // The drive whose speed and address are both unknown: 19200 8E1 at address 7 is found by
    // the full search after 9600 8N1, 9600 8E1 and 19200 8N1 were swept whole.
    void full_search_finds_the_drive() {
        // Worked count: 9600 8N1, 9600 8E1 and 19200 8N1 each cost 247 tries. 19200 8E1 then
        // answers at its seventh address, so the total is 3 * 247 + 7 = 748.
        start_sim({19200, 'E', 1}, 7);
        const Run run = scan({"--port", sim->port(), "--full"});
        QCOMPARE(run.exit_code, 0);
        const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0],
                 sim->port() + ", 19200 бит/с, Even, 1 стоп бит, адрес 7, PD00=6 PD01=1 PD02=7");
        QVERIFY2(lines[1].startsWith(QStringLiteral("Попыток: %1 за ").arg(3 * 247 + 7)) &&
                     lines[1].contains(u"предел линии для них"),
                 qPrintable(lines[1]));
    }

    // "Not found" names every address tried: the pass's, then the sweep of 1..247.
    void not_found_names_every_address_tried() {
        // Nothing answers at 57600. The pass tries 4 formats at addresses 1 and 3 (8 tries). The
        // sweep then skips those two addresses, adding 245, for 253 in all.
        start_sim({9600, 'N', 1}, 1);
        const Run run =
            scan({"--port", sim->port(), "--address", "3", "--baud", "57600", "--all-addresses"});
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.out, QStringLiteral("ПЧ не найден. Проверены скорости 57600 бит/с; форматы "
                                         "Non, 2 стоп бита; Even, 1 стоп бит; Odd, 1 стоп бит; "
                                         "Non, 1 стоп бит; адреса 1, 3; затем адреса 1–247 при "
                                         "57600 бит/с, Non, 1 стоп бит. Попыток: %1.\n")
                              .arg(4 * 2 + 245));
    }

    // Without a terminal a line for every tenth of each run on standard error; the drive found
    // alone on standard output.
    void progress_by_tenths_on_standard_error() {
        // Exactly one newline on standard output means the progress lines went only to standard
        // error.
        start_sim({57600, 'N', 1}, 42);
        const Run run = scan({"--port", sim->port(), "--baud", "57600", "--all-addresses"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.out.count(u'\n'), 1);
        const QStringList lines = run.err.split(u'\n', Qt::SkipEmptyParts);
        const QRegularExpression line(
            QStringLiteral("^Поиск: (\\d+)/(\\d+)(, осталось ≈ (\\d+ мин )?\\d+ с)?$"));
        QList<int> sweep; // the tries done as the run over addresses 2..247 reported them
        for (const QString& l : lines) {
            const QRegularExpressionMatch m = line.match(l);
            QVERIFY2(m.hasMatch(), qPrintable(l));
            // The time left is told until the run is done.
            QCOMPARE(m.capturedView(3).isEmpty(), m.captured(1) == m.captured(2));
            // The sweep over 2..247 is told apart from the pass by its total of 246. Only its
            // reports are collected, and there must be ten of them, rising and ending at 246.
            if (m.captured(2) == u"246")
                sweep << m.captured(1).toInt();
        }
        QCOMPARE(sweep.size(), 10);
        QVERIFY(std::is_sorted(sweep.begin(), sweep.end()));
        QCOMPARE(sweep.back(), 246);
    }

    // On a terminal a bar redrawn in place with the tries and the time left, gone at the end.
    void progress_bar_on_a_terminal() {
        // The util-linux script tool runs the CLI under a pseudo-terminal, so the CLI sees a
        // terminal. --return passes the CLI's exit code on, and /dev/null throws away the
        // typescript file. What the terminal showed arrives on script's standard output.
        start_sim({9600, 'N', 1}, 5);
        QProcess process;
        const QString command = QStringLiteral("'%1' scan --port '%2' --baud 9600 --all-addresses")
                                    .arg(QStringLiteral(QMR_CLI_EXE), sim->port());
        process.start(QStringLiteral("script"),
                      {"--quiet", "--return", "--command", command, "/dev/null"});
        QVERIFY(process.waitForFinished(120'000));
        QCOMPARE(process.exitCode(), 0);
        const QString shown = QString::fromUtf8(process.readAllStandardOutput());
        // "\r\033[K" is a carriage return plus the ANSI erase-to-end-of-line, so the bar is
        // redrawn over itself.
        QVERIFY2(shown.contains(QStringLiteral("\r\033[KПоиск █")), qPrintable(shown));
        QVERIFY(shown.contains(QStringLiteral("/246 · осталось ≈ ")));
        // The drive's line printed on a line of its own, not after the bar.
        QVERIFY2(shown.contains(QStringLiteral("\r\033[K") + sim->port() + u','),
                 qPrintable(shown));
    }

    // Through a gateway only addresses are tried; the port is named as given.
    void over_a_gateway_data() {
        // Both gateway transports must behave the same.
        QTest::addColumn<DriveSim::Transport>("transport");
        QTest::newRow("Modbus TCP") << DriveSim::Transport::ModbusTcp;
        QTest::newRow("RTU over TCP") << DriveSim::Transport::RtuOverTcp;
    }
    void over_a_gateway() {
        // No line is set here, since through a gateway only the address varies. A full search
        // therefore takes 9 tries for addresses 1..9.
        QFETCH(DriveSim::Transport, transport);
        DriveSim::Options options;
        options.address = 9;
        options.transport = transport;
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        const Run found = scan({"--port", sim->port(), "--full", "--json"});
        QCOMPARE(found.exit_code, 0);
        const QJsonObject result = QJsonDocument::fromJson(found.out.toUtf8()).object();
        QCOMPARE(result.value("tries").toInt(), 9);
        QCOMPARE(result.value("found").toArray().at(0).toObject().value("pd02").toInt(), 9);

        const Run missed = scan({"--port", sim->port(), "--address", "3"});
        QCOMPARE(missed.exit_code, 1);
        QCOMPARE(missed.out, QStringLiteral("ПЧ не найден. Проверены адреса 1, 3. Попыток: 2.\n"));
        // --baud makes no sense through a gateway and is refused as a bad argument, with exit code
        // 2.
        QCOMPARE(scan({"--port", sim->port(), "--baud", "9600"}).exit_code, 2);
    }

    // The rows fix the exit codes: 1 when no drive answers, 2 for bad or missing arguments, 3 when
    // the port cannot be opened.
    void exit_codes_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing answers") << QStringList{"--address", "3", "--baud", "4800"} << 1
                                         << "ПЧ не найден. Проверены скорости 4800 бит/с";
        QTest::newRow("no port") << QStringList{} << 2 << "--port";
        QTest::newRow("bad address") << QStringList{"--address", "248"} << 2 << "--address";
        QTest::newRow("bad speed") << QStringList{"--baud", "115200"} << 2 << "--baud";
        QTest::newRow("gateway without its TCP port")
            << QStringList{"--port", "rtu+tcp://127.0.0.1"} << 2 << "не указан порт TCP";
        QTest::newRow("missing port")
            << QStringList{"--port", "/dev/qmr-no-such-port"} << 3 << "такого порта нет";
    }
    void exit_codes() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exit_code);
        QFETCH(QString, text);
        start_sim({9600, 'N', 1}, 1);
        // Rows that already name a port, and the empty "no port" row, are left as given. All other
        // rows get the simulator's port put in front.
        if (!arguments.isEmpty() && !arguments.contains("--port"))
            arguments = QStringList{"--port", sim->port()} + arguments;
        const Run run = scan(arguments);
        QCOMPARE(run.exit_code, exit_code);
        // Both streams are searched because the rows do not fix which stream the message goes to.
        QVERIFY2((run.out + run.err).contains(text), qPrintable(run.out + run.err));
    }
};

// QTEST_GUILESS_MAIN builds the test on QCoreApplication. Including the .moc file is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(tst_scan_command)
#include "tst_scan_command.moc"
