// qmr-cli as a script runs it, against the simulated drive on a pseudo-terminal.
#include "modbus/ModbusClient.h"
#include "model/files/ConfigFile.h"
#include "model/line/ParamSet.h"
#include "sim/DriveSim.h"
#include "tests/SimRequests.h"
#include "model/series/SeriesCatalog.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

// Every line on standard error is the tool's message ("qmr-cli: …") or a progress line with
// its count ("Чтение, адрес 1: 33/304").
bool only_messages_and_progress(const QString& err) {
    static const QRegularExpression progress(QStringLiteral("^[^:]+: \\d+/\\d+$"));
    const QStringList lines = err.split(u'\n', Qt::SkipEmptyParts);
    return std::all_of(lines.begin(), lines.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("qmr-cli: ")) || progress.match(l).hasMatch();
    });
}

// A sentence said twice in one message, as "В ПЧ ничего не записано. Ничего не записано.": the
// first one found, or empty. One sentence within another counts, whatever the case.
QString repeated_sentence(const QString& err) {
    for (const QString& line : err.split(u'\n', Qt::SkipEmptyParts)) {
        QStringList sentences;
        for (const QString& s : line.split(QRegularExpression(QStringLiteral("[.;:]\\s+|[.;]$")),
                                           Qt::SkipEmptyParts))
            if (s.trimmed().size() >= 12)
                sentences << s.trimmed().toLower();
        for (qsizetype i = 0; i < sentences.size(); ++i)
            for (qsizetype j = 0; j < sentences.size(); ++j)
                if (i != j && sentences[j].contains(sentences[i]))
                    return line;
    }
    return {};
}

// How the child that runs qmr-cli is set up before it starts.
enum class Child {
    Plain,
    FullDisk, // files may not grow past a few hundred bytes, as on a nearly full disk
    Nobody,   // an unprivileged user, who may not write into a folder of root's
};

// The file kind at `path` without following a link: 'f' file, 'c' character device, 'p' FIFO,
// '-' nothing there.
char kind_of(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return '-';
    return S_ISREG(st.st_mode) ? 'f' : S_ISCHR(st.st_mode) ? 'c' : S_ISFIFO(st.st_mode) ? 'p' : '?';
}

} // namespace

class tst_cli : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<DriveSim> sim;
    QByteArray reference; // the window's export of the drive as init() leaves it

    QString path(const QString& name) const { return dir.filePath(name); }

    Run cli(QStringList arguments, bool line = true, Child child = Child::Plain,
            const QByteArray& input = {}) {
        if (line)
            arguments << QStringLiteral("--port") << sim->port();
        QProcess process;
        process.setChildProcessModifier([child] {
            if (child == Child::FullDisk) {
                // A write past the limit then fails with EFBIG instead of killing the child.
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{400, 400};
                setrlimit(RLIMIT_FSIZE, &limit);
            } else if (child == Child::Nobody && ::geteuid() == 0) {
                ::setgroups(0, nullptr);
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(99);
            }
        });
        process.start(QStringLiteral(QMR_CLI_EXE), arguments);
        if (!input.isNull()) {
            process.write(input);
            process.closeWriteChannel();
        }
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

    void start(const std::vector<int>& more = {},
               DriveSim::Transport transport = DriveSim::Transport::Pty) {
        DriveSim::Options options;
        options.more_addresses = more;
        options.transport = transport;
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
        seven = with_value(seven, "P713", 5210 + 1009); // counters of its own
        seven = with_value(seven, "P714", 9120 + 1106);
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
        start({}, transport);
        const QStringList slow{QStringLiteral("--timeout"), QStringLiteral("800"),
                               QStringLiteral("--frame-gap"), QStringLiteral("2")};

        Run run = cli(QStringList{QStringLiteral("read")} + slow);
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(run.out, reference);

        write_all(path("gateway.csv"), with_value(reference, "P010", 6000));
        run = cli(QStringList{QStringLiteral("write"), path("gateway.csv")} + slow);
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(written_registers(*sim), std::vector<int>{P010});
        QCOMPARE(sim->reg(P010), quint16(6000));
        run = cli({QStringLiteral("diff"), path("gateway.csv")});
        QCOMPARE(run.code, 0);
        QVERIFY2(QString::fromUtf8(run.out).contains(u"Отличий нет."), run.out.constData());

        // A drive the gateway does not reach.
        run = cli({QStringLiteral("read"), QStringLiteral("--address"), QStringLiteral("5"),
                   QStringLiteral("--timeout"), QStringLiteral("200")});
        QCOMPARE(run.code, 3);
        QVERIFY2(run.err.contains(u"шлюза"), qPrintable(run.err));
    }

    // A gateway that alters replies: a whole read ends with exit 0 only when every value is
    // the drive's; a fault that does not pass ends it with the fault named.
    void whole_read_through_a_faulty_gateway_data() {
        QTest::addColumn<DriveSim::Transport>("transport");
        QTest::addColumn<DriveSim::Fault>("fault");
        QTest::addColumn<QString>("error"); // empty: the read succeeds
        using A = DriveSim::FaultAction;
        for (const auto& [transport, name] :
             {std::pair{DriveSim::Transport::ModbusTcp, "Modbus TCP"},
              std::pair{DriveSim::Transport::RtuOverTcp, "RTU over TCP"}}) {
            QTest::addRow("%s, every reply repeated", name)
                << transport << DriveSim::Fault{A::RepeatReply, 0, -1, 0, false, 0, 0} << QString();
            QTest::addRow("%s, one byte count 255", name)
                << transport << DriveSim::Fault{A::ByteCount, 3, -1, 5, true, 255, 0} << QString();
            QTest::addRow("%s, one reply from another drive", name)
                << transport << DriveSim::Fault{A::OtherUnit, 3, -1, 5, true, 3, 0} << QString();
            QTest::addRow("%s, every reply from another drive", name)
                << transport << DriveSim::Fault{A::OtherUnit, 3, -1, 0, false, 3, 0}
                << QStringLiteral("от другого устройства");
            // A copy of the reply before, sent just ahead of the reply: RTU frames carry no
            // transaction id, so only its length or the reply behind it can give it away.
            QTest::addRow("%s, a copy ahead of every ninth reply", name)
                << transport << DriveSim::Fault{A::CopyAhead, 0, -1, 9, false, 0, 0, 9}
                << QString();
            QTest::addRow("%s, a copy ahead of every reply", name)
                << transport << DriveSim::Fault{A::CopyAhead, 0, -1, 0, false, 0, 0}
                << QString();
        }
    }
    void whole_read_through_a_faulty_gateway() {
        QFETCH(DriveSim::Transport, transport);
        QFETCH(DriveSim::Fault, fault);
        QFETCH(QString, error);
        start({}, transport);
        sim->add_fault(fault);

        const Run run =
            cli({QStringLiteral("read"), QStringLiteral("--timeout"), QStringLiteral("500")});
        if (error.isEmpty()) {
            QVERIFY2(run.code == 0, qPrintable(run.err));
            QCOMPARE(run.out, reference);
        } else {
            QVERIFY(run.code != 0);
            QVERIFY(run.out.isEmpty());
            QVERIFY2(run.err.contains(error), qPrintable(run.err));
        }
    }

    // --dry-run lists what the write then sends, in its order: values as the keypad shows
    // them, the communication settings last and marked, where the drive answers afterwards.
    void dry_run_lists_what_the_write_sends() {
        QByteArray file = with_value(reference, "PD00", 6); // 19200 bit/s
        file = with_value(file, "P017", 150);
        file = with_value(file, "PD02", 5);
        file = with_value(file, "P010", 6000);
        write_all(path("dry.csv"), file);
        sim->clear_requests();
        const Run dry =
            cli({QStringLiteral("write"), path("dry.csv"), QStringLiteral("--dry-run")});
        QCOMPARE(dry.code, 1);
        const auto d = [](const char* code) { return qmr_description(QLatin1String(code)); };
        QCOMPARE(
            QString::fromUtf8(dry.out).split(u'\n', Qt::SkipEmptyParts),
            (QStringList{
                QStringLiteral("P010 %1: 50,00 → 60,00").arg(d("P010")),
                QStringLiteral("P017 %1: 10,0 → 15,0").arg(d("P017")),
                QStringLiteral(
                    "PD00 %1: 8 (57600 бит/с) → 6 (19200 бит/с) [связь: записывается последним]")
                    .arg(d("PD00")),
                QStringLiteral("PD02 %1: 1 → 5 [связь: записывается последним]").arg(d("PD02")),
                QStringLiteral("После записи ПЧ будет отвечать на 19200 бит/с, 8N1, адрес 5."),
            }));
        QVERIFY(!sim->requests().empty());
        QVERIFY(written_registers(*sim).empty());
        QCOMPARE(sim->reg(P010), quint16(5000));

        // The write sends just that list, in that order.
        const Run run = cli({QStringLiteral("write"), path("dry.csv")});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(written_registers(*sim), (std::vector<int>{P010, P017, 0xFD00, 0xFD02}));
        QCOMPARE(sim->line().baud, 19200);
    }

    // P010 lowered below P012 and the frequencies it bounds: nothing is sent and both
    // parameters are named (exit 6); --allow-outside-limits writes P010 alone and names what
    // it left beyond its limits.
    void a_write_left_beyond_limits_is_refused() {
        constexpr int P012 = 0xF00C;
        write_all(path("lower.csv"), with_value(reference, "P010", 4500));
        sim->clear_requests();
        Run run = cli({QStringLiteral("write"), path("lower.csv"), QStringLiteral("--no-backup")});
        QCOMPARE(run.code, 6);
        QVERIFY(written_registers(*sim).empty());
        QVERIFY2(run.err.contains(QStringLiteral(
                     "адрес 1: вне пределов: P012 %1: 50,00 выше максимума 45,00 (максимум "
                     "следует за P010)")
                                      .arg(qmr_description(QStringLiteral("P012")))),
                 qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("ничего не записано: значения остались бы вне "
                                                 "пределов (--allow-outside-limits записывает "
                                                 "как есть)")),
                 qPrintable(run.err));
        QVERIFY(only_messages_and_progress(run.err));

        run = cli({QStringLiteral("write"), path("lower.csv"), QStringLiteral("--no-backup"),
                   QStringLiteral("--allow-outside-limits")});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(written_registers(*sim), std::vector<int>{P010});
        QCOMPARE(sim->reg(P012), quint16(5000));
        QVERIFY2(run.err.contains(QStringLiteral("адрес 1: оставлены вне пределов: P008, P012")),
                 qPrintable(run.err));
    }

    // The engineer's own qmr.json with a typo and a link to a FIFO in the series folder: the list
    // names both with their reasons and exits 5, at once; a read falls back to the shipped QMR
    // and says so.
    void series_that_do_not_load_are_said() {
        QTemporaryDir data;
        const QByteArray kept = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", kept); });
        const QString own = data.path() + "/Pelmora/series";
        QVERIFY(QDir().mkpath(own));
        QByteArray typo = read_all(SeriesCatalog::shipped_dir() + "/qmr.json");
        typo.replace("\"revision\": 1,", "\"revision\": 1");
        write_all(own + "/qmr.json", typo);
        QVERIFY(::mkfifo(QFile::encodeName(path("series_fifo")).constData(), 0600) == 0 ||
                errno == EEXIST);
        QVERIFY(::symlink(QFile::encodeName(path("series_fifo")).constData(),
                          QFile::encodeName(own + "/fifo.json").constData()) == 0);

        // A program held by the FIFO would be killed at the time-out: no code 5 then.
        const Run list = cli({QStringLiteral("series"), QStringLiteral("list")}, false);
        QCOMPARE(list.code, 5);
        const QString out = QString::fromUtf8(list.out);
        QVERIFY2(out.contains(QRegularExpression("^QMR\tверсия 1\t", QRegularExpression::MultilineOption)),
                 qPrintable(out));
        QVERIFY2(out.contains("qmr\tне загружен\t" + own + "/qmr.json\tqmr.json:"), qPrintable(out));
        QVERIFY2(out.contains("fifo\tне загружен\t" + own + "/fifo.json\tfifo.json: это не обычный "
                              "файл"),
                 qPrintable(out));

        const Run read = cli({QStringLiteral("read")});
        QCOMPARE(read.code, 0);
        QVERIFY2(read.err.contains("свой файл серии QMR не загружен (qmr.json:"), qPrintable(read.err));
        QVERIFY2(read.err.contains("взята поставляемая серия QMR"), qPrintable(read.err));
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

        // With a PD02 line of its own the file would move both drives to one address: PD02 is
        // left out, and said so once.
        sim->clear_requests();
        file = with_value(reference, "P017", 200);
        write_all(path("line.csv"), with_value(file, "PD02", 5));
        const Run both = cli({QStringLiteral("write"), path("line.csv"),
                              QStringLiteral("--address"), QStringLiteral("1,7")});
        QVERIFY2(both.code == 0, qPrintable(both.err));
        QCOMPARE(both.err.count(QStringLiteral("PD02 из файла не записывается")), 1);
        QCOMPARE(written_registers(*sim), (std::vector<int>{P017, P017}));
        QCOMPARE(sim->unit_address(0), 1);
        QCOMPARE(sim->unit_address(1), 7);
        QCOMPARE(both.err.count(QStringLiteral("записано параметров: 1, все прочитаны обратно "
                                               "верно")),
                 2);
    }

    // Drive 7's file restored to drive 1 of a line where drive 7 answers: nothing is sent, exit
    // 4; --keep-address writes the rest and drive 1 stays where it is.
    void a_taken_address_is_refused() {
        start({7});
        QByteArray file = with_value(reference, "P017", 150);
        write_all(path("seven.csv"), with_value(file, "PD02", 7));
        sim->clear_requests();
        Run run = cli({QStringLiteral("write"), path("seven.csv"), QStringLiteral("--no-backup")});
        QCOMPARE(run.code, 4);
        QVERIFY2(run.err.contains(QStringLiteral("адрес 1: адрес 7 уже занят")),
                 qPrintable(run.err));
        QVERIFY(run.err.contains(QStringLiteral("--keep-address")));
        QVERIFY(written_registers(*sim).empty());
        QCOMPARE(sim->reg(P017, 0), quint16(100));

        run = cli({QStringLiteral("write"), path("seven.csv"), QStringLiteral("--no-backup"),
                   QStringLiteral("--keep-address")});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(written_registers(*sim), std::vector<int>{P017});
        QCOMPARE(sim->unit_address(0), 1);
        QVERIFY(!run.err.contains(QStringLiteral("резервная копия")));

        // A free address: the drive moves, and the move is confirmed before the read-back.
        write_all(path("five.csv"), with_value(reference, "PD02", 5));
        run = cli({QStringLiteral("write"), path("five.csv"), QStringLiteral("--no-backup")});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(sim->unit_address(0), 5);
    }

    // `backups`: the drive's backups, newest first, with how many values a roll back to each
    // would write now; nothing is written.
    void backups_lists_the_drives_backups() {
        // Backups of their own: a port name of an earlier run may come back.
        QTemporaryDir data;
        const QByteArray kept = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", kept); });
        const QString none = QString::fromUtf8(cli({QStringLiteral("backups")}).out);
        QCOMPARE(none, QStringLiteral("Резервных копий этого ПЧ нет.\n"));

        const QByteArray first = with_value(reference, "P017", 150);
        write_all(path("first.csv"), first);
        write_all(path("second.csv"), with_value(first, "P010", 6000));
        QStringList saved; // newest first
        for (const char* file : {"first.csv", "second.csv"}) {
            const Run run = cli({QStringLiteral("write"), path(QLatin1String(file))});
            QVERIFY2(run.code == 0, qPrintable(run.err));
            const qsizetype at = run.err.indexOf(QStringLiteral("резервная копия: "));
            saved.prepend(run.err.mid(at + 17).section(u'\n', 0, 0).trimmed());
        }
        sim->clear_requests();
        const Run run = cli({QStringLiteral("backups")});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        const QStringList lines = QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // The second write's backup differs from the drive in P010; the first's in P017 too.
        for (int i = 0; i < 2; ++i) {
            QVERIFY2(
                lines[i].endsWith(QStringLiteral("  отличается: %1  %2").arg(i + 1).arg(saved[i])),
                qPrintable(lines[i]));
            QVERIFY(QDateTime::fromString(lines[i].left(19), QStringLiteral("dd.MM.yyyy HH:mm:ss"))
                        .isValid());
        }
        QVERIFY(written_registers(*sim).empty());

        // A drive that does not answer: its backups all the same, not compared, exit 3.
        sim->add_fault({DriveSim::FaultAction::NoReply, 0, -1, 0, false, 0, 0});
        const Run silent = cli({QStringLiteral("backups")});
        QCOMPARE(silent.code, 3);
        const QStringList listed = QString::fromUtf8(silent.out).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(listed.size(), 2);
        for (int i = 0; i < 2; ++i)
            QVERIFY2(listed[i].endsWith(QStringLiteral("  не сравнена  %1").arg(saved[i])),
                     qPrintable(listed[i]));
    }

    // A drive's backups follow the drive: after a write of PD02 or a factory reset moved it,
    // `backups` where it answers now lists the one taken before, saying where it was taken.
    void backups_follow_the_drive_data() {
        QTest::addColumn<bool>("reset");
        QTest::newRow("a write of PD02") << false;
        QTest::newRow("a factory reset") << true;
    }
    void backups_follow_the_drive() {
        QFETCH(bool, reset);
        QTemporaryDir data;
        const QByteArray kept = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", kept); });
        write_all(path("to5.csv"), with_value(reference, "PD02", 5));
        Run run = cli({QStringLiteral("write"), path("to5.csv"), QStringLiteral("--no-backup")});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QStringList now{QStringLiteral("--address"), QStringLiteral("5")};
        if (reset) {
            run = cli({QStringLiteral("reset"), QStringLiteral("--yes"), QStringLiteral("--address"),
                       QStringLiteral("5")});
            now = QStringList{QStringLiteral("--address"), QStringLiteral("1"),
                              QStringLiteral("--baud"), QStringLiteral("9600")};
        } else {
            write_all(path("to7.csv"), with_value(reference, "PD02", 7));
            run = cli({QStringLiteral("write"), path("to7.csv"), QStringLiteral("--address"),
                       QStringLiteral("5")});
            now = QStringList{QStringLiteral("--address"), QStringLiteral("7")};
        }
        QVERIFY2(run.code == 0, qPrintable(run.err));
        const qsizetype at = run.err.indexOf(QStringLiteral("резервная копия: "));
        QVERIFY2(at >= 0, qPrintable(run.err));
        const QString backup = run.err.mid(at + 17).section(u'\n', 0, 0).trimmed();

        const Run listed = cli(QStringList{QStringLiteral("backups")} + now);
        QVERIFY2(listed.code == 0, qPrintable(listed.err));
        const QString out = QString::fromUtf8(listed.out);
        QVERIFY2(out.contains(backup + QStringLiteral("  (снята, когда ПЧ был: ")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("_адрес5)")), qPrintable(out));
    }

    // The drive's set as it was, saved before the first write or reset request goes out.
    void backups_before_write_and_reset() {
        const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + "/Pelmora/backups";
        QVERIFY(!qEnvironmentVariableIsEmpty("XDG_DATA_HOME"));
        write_all(path("b.csv"), with_value(reference, "P017", 150));
        for (const QStringList& command :
             {QStringList{"write", path("b.csv")}, QStringList{"reset", "--yes"}}) {
            sim.reset();
            start();
            const Run run = cli(command);
            QVERIFY2(run.code == 0, qPrintable(run.err));
            const qsizetype at = run.err.indexOf(QStringLiteral("резервная копия: "));
            QVERIFY2(at >= 0, qPrintable(run.err));
            const QString backup = run.err.mid(at + 17).section(u'\n', 0, 0).trimmed();
            QVERIFY2(backup.startsWith(folder), qPrintable(backup));
            QCOMPARE(read_all(backup), reference);
        }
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

    // A drive that reads one register per request is monitored all the same.
    void monitor_of_a_drive_refusing_blocks() {
        DriveSim::Options options;
        options.single_reads_only = true;
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        const Run run =
            cli({QStringLiteral("monitor"), QStringLiteral("--count"), QStringLiteral("4"),
                 QStringLiteral("--interval"), QStringLiteral("10")});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(run.out.trimmed().split('\n').size(), 1 + 4);
    }

    // Starting motors on several drives at once asks for --yes; what was sent where is printed.
    void run_on_several_drives() {
        start({7});
        const QStringList both{QStringLiteral("--address"), QStringLiteral("1,7")};
        Run run = cli(QStringList{QStringLiteral("run"), QStringLiteral("rev")} + both);
        QCOMPARE(run.code, 2);
        QVERIFY2(run.err.contains(QStringLiteral("«Вращение назад» запустит двигатели 2 ПЧ "
                                                 "(адреса 1, 7); подтвердите ключом --yes")),
                 qPrintable(run.err));
        QVERIFY(sim->requests().empty());

        run =
            cli(QStringList{QStringLiteral("run"), QStringLiteral("rev"), QStringLiteral("--yes")} +
                both);
        QCOMPARE(run.code, 0);
        const QString line = sim->port() + QStringLiteral(" · 57600 бит/с · 8N1 · адрес %1: «%2» "
                                                          "(регистр 2000h ← %3), ПЧ ответил\n");
        QCOMPARE(QString::fromUtf8(run.out),
                 line.arg(1).arg(QStringLiteral("Вращение назад")).arg(2) +
                     line.arg(7).arg(QStringLiteral("Вращение назад")).arg(2));
        for (const int drive : {0, 1})
            QCOMPARE(sim->reg(STATUS, drive), quint16(2));

        // A stop needs no confirmation.
        run = cli(QStringList{QStringLiteral("run"), QStringLiteral("stop")} + both);
        QCOMPARE(run.code, 0);
        QCOMPARE(QString::fromUtf8(run.out), line.arg(1).arg(QStringLiteral("Останов")).arg(6) +
                                                 line.arg(7).arg(QStringLiteral("Останов")).arg(6));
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
        QTest::newRow("port held by another program")
            << QStringList{"read"} << 3 << "порт занят другой программой";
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
        ModbusClient holder; // the window, say, connected to the same drive
        if (QTest::currentDataTag() == QByteArray("port held by another program")) {
            LineSettings line;
            line.port = sim->port();
            line.baud = 57600;
            line.parity = SerialParity::None;
            holder.Connect(line);
        }
        const Run run = cli(arguments, !own_port);
        if (holder.Connected()) {
            QVERIFY(sim->requests().empty());
            QVERIFY2(run.err.contains(sim->port()), qPrintable(run.err));
            QCOMPARE(holder.ReadHoldingRegisters(P010, 1), std::vector<int>{5000});
        }
        QCOMPARE(run.code, code);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(run.err.contains(QStringLiteral("qmr-cli: ")));
        QVERIFY2(only_messages_and_progress(run.err), qPrintable(run.err));
        QVERIFY2(repeated_sentence(run.err).isEmpty(), qPrintable(repeated_sentence(run.err)));
    }

    // Files and faults, each row: what is run, how, what it must say and what must hold after.
    // A check in `holds`: "NAME=old" the file still holds what it held before, "NAME:c" / ":p"
    // / ":-" a character device, a FIFO or nothing at NAME, "drive untouched" no request
    // reached the drive, "P017=N" the drive's register, "line=BAUD" the drive's speed,
    // "stdout=export" the export on standard
    // output, "stdout lines=N", "no temporary file", "quick" done within 10 s, "!TEXT" not said.
    void files_and_faults_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("child");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<DriveSim::Fault>("fault");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("holds");
        using A = DriveSim::FaultAction;
        const DriveSim::Fault none{A::NoReply, 0, 0x7777, 0, true, 0, 0}; // never matches
        const auto row = [&](const char* tag, QStringList arguments, int code, QString message,
                             QStringList holds, Child child = Child::Plain, QByteArray input = {},
                             DriveSim::Fault fault = {}) {
            if (fault.address == -1 && fault.function == 0 && fault.nth == 0)
                fault = none;
            QTest::newRow(tag) << arguments << int(child) << input << fault << code << message
                               << holds;
        };
        const QByteArray p017_150 = with_value(reference, "P017", 150);

        // Output files: the old file whole on any failure, nothing but a regular file replaced.
        row("full disk", {"read", "-o", "{dir}/old.csv"}, 5,
            "Ошибка записи файла {dir}/old.csv: файл записан не полностью",
            {"old.csv=old", "no temporary file"}, Child::FullDisk);
        row("no permission", {"read", "-o", "{dir}/locked/old.csv"}, 5,
            "Ошибка записи файла {dir}/locked/old.csv", {"locked/old.csv=old"}, Child::Nobody);
        row("missing folder", {"read", "-o", "{dir}/none/x.csv"}, 5,
            "Ошибка записи файла {dir}/none/x.csv", {"none:-"});
        row("character device", {"read", "-o", "{dir}/null"}, 5,
            "Ошибка записи файла {dir}/null: это не обычный файл", {"null:c", "drive untouched"});
        row("FIFO", {"read", "-o", "{dir}/fifo"}, 5, "это не обычный файл",
            {"fifo:p", "drive untouched"});
        row("/dev/stdout", {"read", "-o", "/dev/stdout"}, 5,
            "это не обычный файл (устройство, канал или каталог); для стандартного вывода "
            "укажите -o -",
            {"drive untouched"});
        row("-o -", {"read", "-o", "-"}, 0, "Чтение, адрес 1: 304/304", {"stdout=export"});
        // The system's reasons in Russian, with the path.
        row("name too long", {"read", "-o", "{dir}/" + QString(300, u'x') + ".csv"}, 5,
            "Ошибка записи файла {dir}/" + QString(300, u'x') + ".csv: слишком длинное имя файла",
            {});
        row("missing input", {"write", "{dir}/none.csv"}, 5,
            "Ошибка чтения файла {dir}/none.csv: нет такого файла или папки",
            {"drive untouched"});

        // Input files: only regular files or standard input, and only configuration files.
        row("device as input", {"diff", "{dir}/zero", "{dir}/same.csv"}, 5,
            "Ошибка чтения файла {dir}/zero: это не обычный файл", {"quick", "zero:c"});
        row("FIFO with no writer", {"diff", "{dir}/fifo", "{dir}/same.csv"}, 5,
            "Ошибка чтения файла {dir}/fifo: это не обычный файл", {"quick"});
        row("empty file", {"write", "{dir}/empty.csv"}, 5,
            "Ошибка чтения файла {dir}/empty.csv: в файле нет ни одной строки конфигурации",
            {"drive untouched", "!записывать нечего"});
        row("binary file", {"diff", "{dir}/binary.bin"}, 5,
            "в файле нет ни одной строки конфигурации", {"drive untouched", "!Отличий нет"});
        row("UTF-16 file", {"diff", "{dir}/same.csv", "{dir}/utf16.csv"}, 5,
            "{dir}/utf16.csv: в файле нет ни одной строки конфигурации", {"!Отличий нет"});
        row("standard input", {"write", "-"}, 0, "все прочитаны обратно верно",
            {"P017=150", "Запись, адрес 1: 301/301"}, Child::Plain, p017_150);
        row("register of another code", {"write", "{dir}/other_register.csv"}, 1,
            "не записаны некорректные строки файла: 18", {"P017=100"});
        row("register of another code, why", {"write", "{dir}/other_register.csv"}, 1,
            "адрес 1: строка 18: регистр 1 не принадлежит коду P017 (его регистр 61457)",
            {"P017=100"});
        row("semicolons", {"write", "{dir}/semicolons.csv"}, 0, "все прочитаны обратно верно",
            {"P017=150"});

        // Comparisons: a missing line is named, lines left out are listed, never "equal".
        row("line missing from one file", {"diff", "{dir}/same.csv", "{dir}/no_p010.csv"}, 1,
            "P010 Максимальная частотота, Гц: 50,00 ({dir}/same.csv) ≠ нет в файле "
            "({dir}/no_p010.csv)",
            {"!Отличий нет"});
        row("bad line, file and drive", {"diff", "{dir}/bad_line.csv"}, 1,
            "Не сравнены некорректные строки файла {dir}/bad_line.csv: 305", {"!Отличий нет"});
        row("bad line, two files", {"diff", "{dir}/same.csv", "{dir}/bad_line.csv"}, 1,
            "Не сравнены некорректные строки файла {dir}/bad_line.csv: 305", {"!Отличий нет"});
        row("bad line, file and drive, why", {"diff", "{dir}/bad_line.csv"}, 1,
            "адрес 1: строка 305: неизвестный код «garbage»", {"!Отличий нет"});
        row("bad line, two files, why", {"diff", "{dir}/same.csv", "{dir}/bad_line.csv"}, 1,
            "{dir}/bad_line.csv: строка 305: неизвестный код «garbage»", {"!Отличий нет"});
        row("bad line, file from input", {"diff", "-"}, 1,
            "Не сравнены некорректные строки файла стандартный ввод: 305", {"!Отличий нет"},
            Child::Plain, reference + "garbage\r\n");

        // A reset whose reply does not come back: the drive is looked for where it can be.
        row("reset, reply damaged", {"reset", "--yes"}, 0,
            "адрес 1: ПЧ сброшен: теперь 9600 бит/с, адрес 1", {"line=9600", "P017=0"},
            Child::Plain, {}, {A::BadCrc, 6, 0x1F01, 0, true, 0, 0});
        row("reset, reply lost, not done", {"reset", "--yes"}, 3,
            "адрес 1: Ошибка сброса: Сброс не выполнен: ответ ПЧ на команду сброса потерян",
            {"line=57600", "P017=100", "!ПЧ сброшен"}, Child::Plain, {},
            {A::NoReply, 6, 0x1F01, 0, true, 0, 0});
        // Without the backup's read first, so that the drive goes silent after the command (its
        // fingerprint read, then the reset's first step).
        row("reset, drive gone", {"reset", "--yes", "--no-backup"}, 3,
            "не отвечает ни на заводских настройках (9600 бит/с, адрес 1), ни на прежних "
            "(57600 бит/с, адрес 1)",
            {"!ПЧ сброшен"}, Child::Plain, {}, {A::NoReply, 0, -1, 3, false, 0, 0});

        // Polls: one that failed makes the exit code, even among good ones.
        row("monitor, no port", {"monitor", "--count", "1", "--port", "{dir}/none"}, 3,
            "Не удалось открыть порт", {"stdout lines=1"});
        // "Нет связи" is the third failure in a row; the ones before it are said as failed polls.
        row("monitor, wrong speed", {"monitor", "--count", "2", "--baud", "9600"}, 3,
            "адрес 1: опрос не удался (2 из 3 подряд)", {"stdout lines=1", "!Нет связи"});
        row("monitor, one poll lost", {"monitor", "--count", "3", "--interval", "10"}, 3,
            "адрес 1: опрос не удался (1 из 3 подряд)", {"stdout lines=3", "!Нет связи"},
            Child::Plain, {}, {A::NoReply, 3, STATUS, 3, true, 0, 0});
        row("monitor, three lost", {"monitor", "--count", "5", "--baud", "9600"}, 3,
            "адрес 1: Нет связи с ПЧ", {"stdout lines=1"});
    }
    void files_and_faults() {
        QFETCH(QStringList, arguments);
        QFETCH(int, child);
        QFETCH(QByteArray, input);
        QFETCH(DriveSim::Fault, fault);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QStringList, holds);

        // The fixtures, all in the test's own folder.
        const QByteArray old = "P010,61450,4000\r\n";
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("locked")));
        write_all(path("old.csv"), old);
        write_all(path("locked/old.csv"), old);
        write_all(path("same.csv"), reference);
        write_all(path("empty.csv"), {});
        write_all(path("binary.bin"), QByteArray("\x7f"
                                                 "ELF\x02\x01\x01\0\0\0,\r\n\xff\xfe,1,2",
                                                 20));
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8(reference);
        write_all(path("utf16.csv"),
                  QByteArray("\xff\xfe") +
                      QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
        QByteArray no_p010 = reference;
        no_p010.remove(no_p010.indexOf("P010,"), no_p010.indexOf("\r\n", no_p010.indexOf("P010,")) +
                                                     2 - no_p010.indexOf("P010,"));
        write_all(path("no_p010.csv"), no_p010);
        write_all(path("bad_line.csv"), reference + "garbage\r\n");
        QByteArray other_register = with_value(reference, "P017", 150);
        other_register.replace("P017,61457,150", "P017,1,150");
        write_all(path("other_register.csv"), other_register);
        write_all(path("semicolons.csv"), QByteArray(with_value(reference, "P017", 150)).replace(',', ';'));
        for (const char* node : {"null", "zero", "fifo"})
            QFile::remove(path(QString::fromLatin1(node)));
        QVERIFY(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600) == 0);
        const bool devices = ::mknod(QFile::encodeName(path("null")).constData(), S_IFCHR | 0666,
                                     makedev(1, 3)) == 0 &&
                             ::mknod(QFile::encodeName(path("zero")).constData(), S_IFCHR | 0666,
                                     makedev(1, 5)) == 0;
        const QString joined = arguments.join(u' ');
        if (!devices && (joined.contains(u"{dir}/null") || joined.contains(u"{dir}/zero")))
            QSKIP("making a device node needs root");
        if (Child(child) == Child::Nobody) {
            // The unprivileged user reaches the folder and the line, but may not write there.
            QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
            ::chmod(QFile::encodeName(path("locked")).constData(), ::geteuid() == 0 ? 0755 : 0555);
            ::chmod(QFile::encodeName(sim->pty_path()).constData(), 0666);
        }
        sim->add_fault(fault);
        sim->clear_requests();

        for (QString& a : arguments)
            a.replace(QStringLiteral("{dir}"), dir.path());
        message.replace(QStringLiteral("{dir}"), dir.path());
        const bool own_port = arguments.contains(QStringLiteral("--port"));
        QElapsedTimer clock;
        clock.start();
        const Run run = cli(arguments, !own_port, Child(child), input);
        const qint64 took = clock.elapsed();
        ::chmod(QFile::encodeName(path("locked")).constData(), 0755);
        const QString said = run.err + QString::fromUtf8(run.out);
        qInfo().noquote() << QStringLiteral("| %1 | %2 | %3 | %4 | %5 |")
                                 .arg(QString::fromLatin1(QTest::currentDataTag()),
                                      arguments.join(u' ').replace(dir.path(),
                                                                   QStringLiteral("DIR")))
                                 .arg(run.code)
                                 .arg(QString(message).replace(dir.path(), QStringLiteral("DIR")),
                                      holds.join(u"; "));
        QCOMPARE(run.code, code);
        QVERIFY2(said.contains(message), qPrintable(said));
        QVERIFY2(only_messages_and_progress(run.err), qPrintable(run.err));
        QVERIFY2(repeated_sentence(run.err).isEmpty(), qPrintable(repeated_sentence(run.err)));

        for (const QString& check : holds) {
            if (check.startsWith(u'!')) {
                QVERIFY2(!said.contains(check.mid(1)), qPrintable(said));
            } else if (check.endsWith(QStringLiteral("=old"))) {
                QCOMPARE(read_all(path(check.chopped(4))), old);
            } else if (check.size() > 2 && check[check.size() - 2] == u':') {
                QCOMPARE(kind_of(path(check.chopped(2))), check.back().toLatin1());
            } else if (check == u"drive untouched") {
                QVERIFY(sim->requests().empty());
            } else if (check.startsWith(QStringLiteral("P017="))) {
                QCOMPARE(sim->reg(P017), quint16(check.mid(5).toUInt()));
            } else if (check.startsWith(QStringLiteral("line="))) {
                QCOMPARE(sim->line().baud, check.mid(5).toInt());
            } else if (check == u"stdout=export") {
                QCOMPARE(run.out, reference);
            } else if (check.startsWith(QStringLiteral("stdout lines="))) {
                QCOMPARE(run.out.count('\n'), check.mid(13).toInt());
            } else if (check == u"no temporary file") {
                QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("old.csv*")}, QDir::Files),
                         QStringList{QStringLiteral("old.csv")});
            } else if (check == u"quick") {
                QVERIFY2(took < 10000, qPrintable(QString::number(took)));
            } else {
                QVERIFY2(said.contains(check), qPrintable(said));
            }
        }
    }

    // The drive goes away after taking 7 of 20 values: the write stops after three requests
    // without a reply, well within 15 s, and says exactly what the drive holds.
    void write_that_loses_the_line() {
        // Twenty plain parameters, each one above what the drive holds.
        OrderedMap<ParamRecord> records = qmr_param_set();
        QByteArray file = reference;
        QStringList codes;
        for (const QByteArray& line : reference.split('\n')) {
            const QList<QByteArray> fields = line.trimmed().split(',');
            if (fields.size() != 3 || codes.size() == 20)
                continue;
            const QString code = QString::fromLatin1(fields[0]);
            const ParamRecord& rec = records.at(code);
            const quint16 value = quint16(fields[2].toUInt() + 1);
            if (rec.kind == KindUnsigned && !code.startsWith(u"PD") && value > 1 &&
                value <= rec.max_value && value >= rec.min_value) {
                file = with_value(file, fields[0].constData(), value);
                codes << code;
            }
        }
        QCOMPARE(codes.size(), 20);
        // The write goes in record order.
        QStringList in_order;
        for (const auto& [code, rec] : records)
            if (codes.contains(code))
                in_order << code;
        codes = in_order;
        write_all(path("twenty.csv"), file);
        QCOMPARE(cli({QStringLiteral("read")}).code, 0);
        const int read_requests = int(sim->requests().size());
        sim->clear_requests();
        // From the 15th request of the write on (the 8th value's write) the drive is silent.
        sim->add_fault({DriveSim::FaultAction::NoReply, 0, -1, read_requests + 15, false, 0, 0});

        QElapsedTimer clock;
        clock.start();
        const Run run = cli({QStringLiteral("write"), path("twenty.csv")});
        const qint64 took = clock.elapsed();
        qInfo().noquote() << QStringLiteral("| drive gone after 7 of 20 | write FILE | %1 | %2 ms "
                                            "| 7 written, 13 as before |")
                                 .arg(run.code)
                                 .arg(took);
        QCOMPARE(run.code, 3);
        QVERIFY2(run.err.contains(QStringLiteral("Количествно отличных параметров: 20. "
                                                 "Некорректных строк в файле: 0")),
                 qPrintable(run.err));
        const QStringList expected{
            "адрес 1: Связь с ПЧ потеряна: 3 запроса подряд без ответа, запись остановлена.",
            "адрес 1: Записаны и прочитаны обратно (7): " + codes.mid(0, 7).join(", "),
            "адрес 1: Отправлены, но не проверены (3): " + codes.mid(7, 3).join(", "),
            "адрес 1: Не отправлены (10): " + codes.mid(10).join(", "),
        };
        for (const QString& line : expected)
            QVERIFY2(run.err.contains(QStringLiteral("qmr-cli: ") + line + u'\n'),
                     qPrintable(run.err));
        QVERIFY2(!run.err.contains(QStringLiteral("прочитаны обратно верно")), qPrintable(run.err));
        // Three lost requests of 1,5 s each with the line's settle after each: about 8 s.
        QVERIFY2(took < 15000, qPrintable(QString::number(took)));
        // Progress lines name the count on a standard error that is no terminal.
        QVERIFY2(run.err.contains(QStringLiteral("Чтение, адрес 1: 304/304\n")),
                 qPrintable(run.err));
        sim->clear_faults();
        for (int i = 0; i < codes.size(); ++i) {
            const QByteArray code = codes[i].toLatin1();
            const qsizetype at = reference.indexOf("\n" + code + ',') + 1;
            const quint16 before =
                quint16(reference.mid(at, reference.indexOf('\r', at) - at).split(',')[2].toUInt());
            const int reg = int(records.at(codes[i]).address);
            QCOMPARE(sim->reg(reg), quint16(i < 7 ? before + 1 : before));
        }
    }

    // A write that moves the drive, its reply lost: the old settings are asked, then the new
    // ones; the run names where the drive answers now, lists the parameter as sent but not
    // verified and does not end as a success.
    void lost_reply_to_a_move_data() {
        QTest::addColumn<DriveSim::Transport>("transport");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("now");
        QTest::addRow("PD00") << DriveSim::Transport::Pty << QStringLiteral("PD00") << 6
                              << QStringLiteral("19200 бит/с, 8N1, адрес 1");
        QTest::addRow("PD02") << DriveSim::Transport::Pty << QStringLiteral("PD02") << 5
                              << QStringLiteral("57600 бит/с, 8N1, адрес 5");
        QTest::addRow("PD02 behind a gateway")
            << DriveSim::Transport::RtuOverTcp << QStringLiteral("PD02") << 9
            << QStringLiteral("адрес 9");
    }
    void lost_reply_to_a_move() {
        QFETCH(DriveSim::Transport, transport);
        QFETCH(QString, code);
        QFETCH(int, value);
        QFETCH(QString, now);
        start({}, transport);
        write_all(path("move.csv"), with_value(reference, qPrintable(code), quint16(value)));
        const int reg = 0xFD00 + code.right(1).toInt();
        sim->add_fault({DriveSim::FaultAction::DropReply, 6, reg, 0, true, 0, 0});
        const Run run = cli({QStringLiteral("write"), path("move.csv"), QStringLiteral("--timeout"),
                             QStringLiteral("500")});
        QCOMPARE(run.code, 3);
        QVERIFY2(run.err.contains(code + QStringLiteral(": ответ ПЧ на запись потерян")),
                 qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("ПЧ отвечает на новых настройках (")),
                 qPrintable(run.err));
        QVERIFY2(run.err.contains(now), qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("Отправлены, но не проверены (1): ") + code),
                 qPrintable(run.err));
        QCOMPARE(sim->reg(reg), quint16(value));
        // Sent once: the drive had left the old settings, so nothing was sent there again.
        const std::vector<int> written = written_registers(*sim);
        QCOMPARE(std::count(written.begin(), written.end(), reg), 1);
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

    // --version answers alone and on every command; --help-all gives every command the general
    // help lists, each once, with the exit codes and the shared line options said once.
    void version_and_help_all() {
        const QRegularExpression version(QStringLiteral("^qmr-cli \\d+\\.\\d+(\\.\\d+)?\n$"));
        for (const QStringList& arguments :
             {QStringList{"--version"}, QStringList{"read", "--version"},
              QStringList{"run", "fwd", "--version"}}) {
            const Run run = cli(arguments, false);
            QCOMPARE(run.code, 0);
            QVERIFY2(version.match(QString::fromUtf8(run.out)).hasMatch(), run.out.constData());
        }

        const QString general = QString::fromUtf8(cli({"--help"}, false).out);
        const Run all = cli({"--help-all"}, false);
        QCOMPARE(all.code, 0);
        const QString out = QString::fromUtf8(all.out);
        QVERIFY(out.startsWith(general));
        const QString listing =
            general.section(QStringLiteral("Команды:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
        const QStringList lines = listing.split(u'\n');
        QVERIFY(lines.size() >= 7);
        for (const QString& line : lines) {
            const QString name = line.trimmed().section(u' ', 0, 0);
            QCOMPARE(out.count(QStringLiteral("\nКоманда %1:\n  qmr-cli %1 ").arg(name)), 1);
        }
        QCOMPARE(out.count(QStringLiteral("Коды завершения:")), 1);
        QCOMPARE(out.count(QStringLiteral("--stop-bits <1|2>")), 1);
        QVERIFY(out.contains(QStringLiteral("--dry-run")));
    }
};

QTEST_GUILESS_MAIN(tst_cli)
#include "tst_cli.moc"
