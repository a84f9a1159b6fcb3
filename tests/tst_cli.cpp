// qmr-cli as a script runs it, against the simulated drive on a pseudo-terminal.
#include "model/ConfigFile.h"
#include "model/ParamSet.h"
#include "sim/DriveSim.h"
#include "tables/QMR_table.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(DriveSim::Transport)

namespace {

constexpr int P010 = 0xF00A, P017 = 0xF011, P322 = 0xF316, P414 = 0xF40E, P904 = 0xF904,
              P955 = 0xF937;
constexpr int PD01 = 0xFD01, STATUS = 0x3000;

QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_all(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The file line of a code replaced by one holding `value`.
QByteArray with_value(QByteArray file, const char* code, quint16 value) {
    const qsizetype at = file.indexOf(QByteArray("\r\n") + code + ',') + 2;
    const qsizetype end = file.indexOf("\r\n", at) + 2;
    const QByteArray old = file.mid(at, end - at);
    return file.replace(
        at, end - at,
        config_line(QString::fromLatin1(code), quint16(old.split(',')[1].toUInt()), value));
}

struct Run {
    int code = -1;
    QByteArray out;
    QString err;
};

std::vector<int> written_registers(const DriveSim& sim) {
    std::vector<int> regs;
    for (const DriveSim::Request& r : sim.requests())
        if (r.function == 6)
            regs.push_back(r.address);
    return regs;
}

} // namespace

class tst_cli : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<DriveSim> sim;
    QByteArray reference; // the window's export of the drive as init() leaves it

    QString path(const QString& name) const { return dir.filePath(name); }

    Run cli(QStringList arguments, bool line = true) {
        if (line)
            arguments << QStringLiteral("--port") << sim->port();
        QProcess process;
        process.start(QStringLiteral(QMR_CLI_EXE), arguments);
        Run run;
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
        }
        run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    void start(const std::vector<int>& more = {}) {
        DriveSim::Options options;
        options.more_addresses = more;
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        for (int drive = 0; drive < sim->drive_count(); ++drive) {
            sim->set_reg(P414, 65535, drive); // -0,1
            // P322 and P904 leave the factory below their lower limit; a tuned drive holds more.
            sim->set_reg(P322, 3800, drive);
            sim->set_reg(P904, 3800, drive);
            // The factory emergency frequency, 100,0 Hz, lies above the 50,00 Hz maximum.
            sim->set_reg(P955, 500, drive);
        }
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        reference = read_all(QFINDTESTDATA("data/qmr_sim_export.csv"));
        QVERIFY(!reference.isEmpty());
    }

    void init() { start(); }
    void cleanup() { sim.reset(); }

    void read_writes_what_the_window_exports() {
        Run run = cli({QStringLiteral("read")});
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out, reference);
        QVERIFY2(!run.err.contains(u'█'), qPrintable(run.err)); // no bar when not a terminal

        // Into a file, over a longer one left from before.
        write_all(path("read.csv"), reference + reference);
        run = cli({QStringLiteral("read"), QStringLiteral("-o"), path("read.csv")});
        QCOMPARE(run.code, 0);
        QVERIFY(run.out.isEmpty());
        QCOMPARE(read_all(path("read.csv")), reference);

        run = cli({QStringLiteral("read"), QStringLiteral("--json")});
        QCOMPARE(run.code, 0);
        const QJsonObject drive = QJsonDocument::fromJson(run.out).object();
        QCOMPARE(drive[u"address"].toInt(), 1);
        const QJsonArray parameters = drive[u"parameters"].toArray();
        QCOMPARE(parameters.size(), 304);
        for (const QJsonValue& p : parameters) {
            if (p[u"code"].toString() == u"P010") {
                QCOMPARE(p[u"raw"].toInt(), 5000);
                QCOMPARE(p[u"value"].toDouble(), 50.0);
            } else if (p[u"code"].toString() == u"P414") {
                QCOMPARE(p[u"value"].toDouble(), -0.1);
            }
        }
    }

    void read_a_line_of_drives() {
        start({7});
        sim->set_reg(P010, 4000, 1);
        Run run = cli({QStringLiteral("read"), QStringLiteral("--address"), QStringLiteral("1,7"),
                       QStringLiteral("-o"), path("drive_{address}.csv")});
        QCOMPARE(run.code, 0);
        QCOMPARE(read_all(path("drive_1.csv")), reference);
        QByteArray seven = with_value(reference, "P010", 4000);
        seven = with_value(seven, "PD02", 7);
        QCOMPARE(read_all(path("drive_7.csv")), seven);

        // A drive missing from the line: the others are read, the exit code says what failed.
        run = cli({QStringLiteral("read"), QStringLiteral("--address"), QStringLiteral("5,7"),
                   QStringLiteral("--json")});
        QCOMPARE(run.code, 3);
        QVERIFY2(run.err.contains(QStringLiteral("адрес 5: Ошибка чтения: ПЧ не ответил")),
                 qPrintable(run.err));
        const QJsonArray drives = QJsonDocument::fromJson(run.out).array();
        QCOMPARE(drives.size(), 1);
        QCOMPARE(drives[0][u"address"].toInt(), 7);
    }

    void write_sends_only_what_differs() {
        QByteArray file = with_value(reference, "P010", 6000);
        file = with_value(file, "P017", 150);
        file = with_value(file, "PD01", 1); // even parity, one stop bit
        write_all(path("changed.csv"), file);
        sim->clear_requests();

        const Run run = cli({QStringLiteral("write"), path("changed.csv")});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        // The communication parameter last, and the check after it at its new format.
        QCOMPARE(written_registers(*sim), (std::vector<int>{P010, P017, PD01}));
        QCOMPARE(sim->reg(P010), quint16(6000));
        QCOMPARE(sim->line(), (SimLine{57600, 'E', 1}));
        QCOMPARE(sim->requests().back().line, (SimLine{57600, 'E', 1}));
        QVERIFY(sim->requests().back().answered);
        QVERIFY2(run.err.contains(QStringLiteral("Количествно отличных параметров: 3. "
                                                 "Некорректных строк в файле: 0")),
                 qPrintable(run.err));

        // Now file and drive agree: diff says so, and a second write sends nothing.
        const QStringList even{QStringLiteral("--parity"), QStringLiteral("E")};
        QCOMPARE(cli(QStringList{QStringLiteral("diff"), path("changed.csv")} + even).code, 0);
        sim->clear_requests();
        QCOMPARE(cli(QStringList{QStringLiteral("write"), path("changed.csv")} + even).code, 0);
        QVERIFY(written_registers(*sim).empty());
    }

    // The same commands through a network gateway: the port is the gateway's URL, the
    // time-out and the frame gap as given.
    void through_a_gateway_data() {
        QTest::addColumn<DriveSim::Transport>("transport");
        QTest::newRow("Modbus TCP") << DriveSim::Transport::ModbusTcp;
        QTest::newRow("RTU over TCP") << DriveSim::Transport::RtuOverTcp;
    }
    void through_a_gateway() {
        QFETCH(DriveSim::Transport, transport);
        DriveSim::Options options;
        options.transport = transport;
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        sim->set_reg(P414, 65535);
        sim->set_reg(P322, 3800);
        sim->set_reg(P904, 3800);
        sim->set_reg(P955, 500);
        const QStringList slow{QStringLiteral("--timeout"), QStringLiteral("800"),
                               QStringLiteral("--frame-gap"), QStringLiteral("2")};

        Run run = cli(QStringList{QStringLiteral("read")} + slow);
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(run.out, reference);

        write_all(path("gateway.csv"), with_value(reference, "P010", 4000));
        run = cli(QStringList{QStringLiteral("write"), path("gateway.csv")} + slow);
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(written_registers(*sim), std::vector<int>{P010});
        QCOMPARE(sim->reg(P010), quint16(4000));
        run = cli({QStringLiteral("diff"), path("gateway.csv")});
        QCOMPARE(run.code, 0);
        QVERIFY2(QString::fromUtf8(run.out).contains(u"Отличий нет."), run.out.constData());

        // A drive the gateway does not reach.
        run = cli({QStringLiteral("read"), QStringLiteral("--address"), QStringLiteral("5"),
                   QStringLiteral("--timeout"), QStringLiteral("200")});
        QCOMPARE(run.code, 3);
        QVERIFY2(run.err.contains(u"шлюза"), qPrintable(run.err));
    }

    void dry_run_sends_nothing() {
        write_all(path("dry.csv"), with_value(reference, "P010", 6000));
        sim->clear_requests();
        const Run run =
            cli({QStringLiteral("write"), path("dry.csv"), QStringLiteral("--dry-run")});
        QCOMPARE(run.code, 1);
        QCOMPARE(QString::fromUtf8(run.out), QStringLiteral("P010 %1: 60,00 (файл) ≠ 50,00 (ПЧ)\n")
                                                 .arg(qmr_description(QStringLiteral("P010"))));
        QVERIFY(!sim->requests().empty());
        QVERIFY(written_registers(*sim).empty());
        QCOMPARE(sim->reg(P010), quint16(5000));
    }

    // The drive keeps another value than written, or refuses the write outright.
    void write_that_does_not_hold_data() {
        QTest::addColumn<DriveSim::Fault>("fault");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        using A = DriveSim::FaultAction;
        QTest::newRow("clamped") << DriveSim::Fault{A::ClampWrite, 6, P010, 0, true, 5500, 0} << 1
                                 << "P010 не совпадает после записи: записано 6000, в ПЧ 5500";
        QTest::newRow("refused") << DriveSim::Fault{A::Exception, 6, P010, 0, false, 4, 0} << 4
                                 << "Ошибка записи: P010: ПЧ отклонил запрос";
    }
    void write_that_does_not_hold() {
        QFETCH(DriveSim::Fault, fault);
        QFETCH(int, code);
        QFETCH(QString, message);
        write_all(path("held.csv"), with_value(reference, "P010", 6000));
        sim->add_fault(fault);
        const Run run = cli({QStringLiteral("write"), path("held.csv")});
        QCOMPARE(run.code, code);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    }

    void write_to_a_line_of_drives() {
        start({7});
        // Without its PD02 line the file leaves each drive at its own address.
        QByteArray file = with_value(reference, "P017", 150);
        const qsizetype pd02 = file.indexOf("\r\nPD02,") + 2;
        file.remove(pd02, file.indexOf("\r\n", pd02) + 2 - pd02);
        write_all(path("line.csv"), file);
        const Run run = cli({QStringLiteral("write"), path("line.csv"), QStringLiteral("--address"),
                             QStringLiteral("1,7")});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(sim->reg(P017, 0), quint16(150));
        QCOMPARE(sim->reg(P017, 1), quint16(150));
        QCOMPARE(sim->unit_address(1), 7);
        QCOMPARE(written_registers(*sim), (std::vector<int>{P017, P017}));
    }

    void diff_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("line");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("file and drive")
            << QStringList{"diff", "{changed}"} << true << 1
            << QStringList{"P010 Максимальная частотота, Гц: 60,00 (файл) ≠ 50,00 (ПЧ)",
                           "P414 %1: 0,0 (файл) ≠ -0,1 (ПЧ)"};
        QTest::newRow("same file and drive")
            << QStringList{"diff", "{same}"} << true << 0 << QStringList{"Отличий нет."};
        QTest::newRow("two files")
            << QStringList{"diff", "{same}", "{changed}"} << false << 1
            << QStringList{"P010 Максимальная частотота, Гц: 50,00 ({same}) ≠ 60,00 ({changed})",
                           "P414 %1: -0,1 ({same}) ≠ 0,0 ({changed})"};
        QTest::newRow("drive and factory")
            << QStringList{"diff", "--factory"} << true << 1
            << QStringList{"P017 Время разгона 1, с: 10,0 (ПЧ) ≠ 0,0 (заводское)"};
    }
    void diff() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, line);
        QFETCH(int, code);
        QFETCH(QStringList, lines);
        QByteArray changed = with_value(reference, "P010", 6000);
        write_all(path("changed.csv"), with_value(changed, "P414", 0));
        write_all(path("same.csv"), reference);
        const auto fill = [this](QString text) {
            return text.replace(QStringLiteral("{changed}"), path("changed.csv"))
                .replace(QStringLiteral("{same}"), path("same.csv"))
                .replace(QStringLiteral("%1"), qmr_description(QStringLiteral("P414")));
        };
        for (QString& a : arguments)
            a = fill(a);
        const Run run = cli(arguments, line);
        QCOMPARE(run.code, code);
        const QString out = QString::fromUtf8(run.out);
        for (const QString& l : lines)
            QVERIFY2(out.contains(fill(l) + u'\n'), qPrintable(out));
        if (code == 1)
            QVERIFY2(!out.contains(QStringLiteral("P000 ")), qPrintable(out)); // read-only

        const Run json = cli(arguments << QStringLiteral("--json"), line);
        QCOMPARE(json.code, code);
        const QJsonArray differences =
            QJsonDocument::fromJson(json.out).object()[u"differences"].toArray();
        QCOMPARE(differences.isEmpty(), code == 0);
    }

    void monitor_and_run() {
        Run run = cli({QStringLiteral("run"), QStringLiteral("fwd")});
        QCOMPARE(run.code, 0);
        QCOMPARE(sim->reg(STATUS), quint16(1));
        run = cli({QStringLiteral("monitor"), QStringLiteral("--count"), QStringLiteral("2"),
                   QStringLiteral("--interval"), QStringLiteral("50")});
        QCOMPARE(run.code, 0);
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].startsWith("время,адрес,статус,"));
        for (const QByteArray& l : lines.mid(1)) {
            const QList<QByteArray> fields = l.split(',');
            QCOMPARE(fields.size(), 10);
            QCOMPARE(fields[1], "1");
            QCOMPARE(fields[2], "1");
            QCOMPARE(QString::fromUtf8(fields[3]), QStringLiteral("Вращение вперед"));
        }
        QCOMPARE(cli({QStringLiteral("run"), QStringLiteral("stop")}).code, 0);
        QCOMPARE(written_registers(*sim).back(), 0x2000);
        QCOMPARE(sim->requests().back().value, 6);
    }

    void reset_restores_the_factory() {
        QCOMPARE(cli({QStringLiteral("reset")}).code, 2); // not without --yes
        QVERIFY(written_registers(*sim).empty());
        const Run run = cli({QStringLiteral("reset"), QStringLiteral("--yes")});
        QCOMPARE(run.code, 0);
        QCOMPARE(written_registers(*sim), (std::vector<int>{0x1F00, 0x1F01}));
        QCOMPARE(sim->line(), (SimLine{9600, 'N', 1}));
        QCOMPARE(sim->reg(P017), quint16(0));
    }

    void exit_codes_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown command") << QStringList{"backup"} << 2 << "неизвестная команда";
        QTest::newRow("unknown option") << QStringList{"read", "--fast"} << 2 << "fast";
        QTest::newRow("parity") << QStringList{"read", "--parity", "X"} << 2 << "--parity";
        QTest::newRow("address") << QStringList{"read", "--address", "0"} << 2 << "--address";
        QTest::newRow("several to stdout")
            << QStringList{"read", "--address", "1,2"} << 2 << "{address}";
        QTest::newRow("several to one file")
            << QStringList{"read", "--address", "1,2", "-o", "{dir}/x.csv"} << 2 << "{address}";
        QTest::newRow("write without file") << QStringList{"write"} << 2 << "аргумент";
        QTest::newRow("run what") << QStringList{"run", "up"} << 2 << "fwd, rev или stop";
        QTest::newRow("nobody at the address")
            << QStringList{"read", "--address", "9"} << 3 << "ПЧ не ответил";
        QTest::newRow("wrong speed")
            << QStringList{"diff", "--factory", "--baud", "9600"} << 3 << "ПЧ не ответил";
        QTest::newRow("no such port")
            << QStringList{"run", "stop", "--port", "{dir}/none"} << 3 << "Не удалось открыть порт";
        QTest::newRow("refused") << QStringList{"run", "stop"} << 4 << "ПЧ отклонил запрос";
        QTest::newRow("monitor gives up")
            << QStringList{"monitor", "--address", "9", "--count", "5", "--interval", "10"} << 3
            << "адрес 9: Нет связи с ПЧ";
        QTest::newRow("missing file")
            << QStringList{"write", "{dir}/none.csv"} << 5 << "Ошибка чтения файла";
        QTest::newRow("unwritable file")
            << QStringList{"read", "-o", "{dir}/none/x.csv"} << 5 << "Ошибка записи файла";
    }
    void exit_codes() {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, message);
        for (QString& a : arguments)
            a.replace(QStringLiteral("{dir}"), dir.path());
        if (QTest::currentDataTag() == QByteArray("refused"))
            sim->add_fault({DriveSim::FaultAction::Exception, 6, 0x2000, 0, false, 4, 0});
        // An explicit --port later on the line wins over the one cli() appends.
        const bool own_port = arguments.contains(QStringLiteral("--port"));
        const Run run = cli(arguments, !own_port);
        QCOMPARE(run.code, code);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(run.err.startsWith(QStringLiteral("qmr-cli: ")));
    }

    // What a write sends, in its order: stage 1 in record order, PD00..PD02 after all others.
    void pending_writes_follow_the_write_order() {
        OrderedMap<ParamRecord> records = qmr_param_set();
        take_device_values(records);
        for (const char* code : {"PD00", "PD05", "P008", "P010", "P707"})
            records.at(QLatin1String(code)).edited_value = 1;
        QCOMPARE(pending_writes(records), (QStringList{"P010", "P008", "PD05", "PD00"}));
    }

    void help_lists_the_exit_codes_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("general") << QStringList{"--help"};
        for (const char* command : {"read", "write", "diff", "monitor", "reset", "run"})
            QTest::newRow(command) << QStringList{command, "--help"};
    }
    void help_lists_the_exit_codes() {
        QFETCH(QStringList, arguments);
        const Run run = cli(arguments, false);
        QCOMPARE(run.code, 0);
        const QString out = QString::fromUtf8(run.out);
        QVERIFY2(out.startsWith(QStringLiteral("Использование: qmr-cli ")), qPrintable(out));
        QVERIFY(out.contains(QStringLiteral("Коды завершения:")));
        QVERIFY(out.contains(QStringLiteral("5  ошибка файла")));
        if (arguments.size() > 1)
            QVERIFY(out.contains(QStringLiteral("--address")));
    }
};

QTEST_GUILESS_MAIN(tst_cli)
#include "tst_cli.moc"
