// Changes that move a drive on a line of several, or off a gateway's line, through qmr-cli and
// the window against the simulator: the factory reset with its probe of address 1, a lost
// command or reply and the drive found at the factory settings checked to be the one reset;
// writes of the speed or format behind a gateway.
#include "app/Start_window.h"
#include "model/series/SeriesCatalog.h"
#include "sim/DriveSim.h"
#include "tests/TestFiles.h"
#include "tests/WindowFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

// These declarations let Fault and Transport be used as QTest data columns and fetched with
// QFETCH.
Q_DECLARE_METATYPE(DriveSim::Fault)
Q_DECLARE_METATYPE(DriveSim::Transport)

namespace {

using A = DriveSim::FaultAction;
using T = DriveSim::Transport;
// Both reset faults in reset_through_the_command_line_data act on the write (function 6) request
// to this register.
constexpr int RESET_STEP2 = 0x1F01;

// A fault that never acts: a register nobody asks for.
const DriveSim::Fault none{A::NoReply, 3, 0x0001, 0, true, 0, 0};

// Requests that changed something on the line.
int writes_heard(const DriveSim& sim) {
    // Counts write requests (function 6) that a simulated drive received. Rows expecting exit code
    // 4 require this count to be zero.
    int writes = 0;
    for (const DriveSim::Request& r : sim.requests())
        writes += r.function == 6 && r.drive >= 0;
    return writes;
}

} // namespace

class tst_line_changes : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // This counter gives each Pty link and each CSV file its own name inside dir.
    int runs = 0;

    // Drives at `addresses` on a 9600 8N1 line (behind a gateway: its serial side).
    std::unique_ptr<DriveSim> start(T transport, const QList<int>& addresses, bool twins,
                                    const QString& series = {}) {
        // The first address becomes the primary drive and the rest are added after it.
        // sim->unit_address(i) is indexed in this same order.
        DriveSim::Options options;
        options.transport = transport;
        // A file-system link is made only for the Pty transport.
        if (transport == T::Pty)
            options.link = dir.filePath(QStringLiteral("drive%1").arg(++runs));
        options.line = {9600, 'N', 1};
        options.address = addresses.first();
        options.more_addresses.assign(addresses.begin() + 1, addresses.end());
        options.same_fingerprints = twins;
        // With no series given, the simulator keeps its default series.
        if (!series.isEmpty())
            options.series = SeriesCatalog::shipped(series);
        auto sim = std::make_unique<DriveSim>(options);
        sim->start();
        return sim;
    }

private slots:
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::Russian));
        // Every Pty link and CSV file is created inside dir, so it must be valid.
        QVERIFY(dir.isValid());
    }

    // `target` is the drive reset (its place on the line); `after` its address afterwards.
    void reset_through_the_command_line_data() {
        QTest::addColumn<T>("transport");
        QTest::addColumn<QList<int>>("addresses");
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("twins");
        QTest::addColumn<DriveSim::Fault>("fault");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        QTest::addColumn<int>("after");

        // No reply to the reset's second step: the rows using it expect exit 3 and the drive left
        // at its address.
        const DriveSim::Fault command_lost{A::NoReply, 6, RESET_STEP2, 0, true, 0, 0};
        // The reply is dropped after the reset's second step: with one drive the rows expect
        // success and address 1.
        const DriveSim::Fault reply_lost{A::DropReply, 6, RESET_STEP2, 0, true, 0, 0};
        const QStringList collision{"--allow-address-collision"};
        const QStringList gateway{"--allow-line-change"};
        const QString done = "ПЧ сброшен: теперь 9600 бит/с, адрес 1";
        const QString not_done = "Сброс не выполнен: ответ ПЧ на команду сброса потерян";

        // The exit codes seen in these rows: 0 when the reset is done, 4 when it is refused before
        // anything is sent, and 3 when it was sent but could not be confirmed.
        QTest::newRow("alone on the line")
            << T::Pty << QList<int>{3} << 0 << false << none << QStringList{} << 0 << done << 1;
        QTest::newRow("already at the factory line")
            << T::Pty << QList<int>{1} << 0 << false << none << QStringList{} << 0 << done << 1;
        // With target 1 the drive at address 5 is reset while drive 1 already answers at 1. The
        // reset is refused and nothing is written.
        QTest::newRow("another drive at address 1")
            << T::Pty << QList<int>{1, 5} << 1 << false << none << QStringList{} << 4
            << "адрес 5: после сброса два устройства будут отвечать по адресу 1: там уже отвечает "
               "другое устройство (ответ). Сброс не выполнен (--allow-address-collision "
               "сбрасывает всё равно)."
            << 5;
        // With --allow-address-collision the reset goes on. Drive 1 answers at address 1 and its
        // fingerprint differs, so the command-line tool exits 3 even though the target moved to 1.
        QTest::newRow("another drive at address 1, gone on")
            << T::Pty << QList<int>{1, 5} << 1 << false << none << collision << 3
            << "Сброс не подтверждён: на новых настройках отвечает другой ПЧ (9600 бит/с, 8N1, "
               "адрес 1): P713 было 6219, стало 5210. Больше ничего не отправлено."
            << 1;
        // Drives with the same fingerprints cannot be told apart, so the check cannot decide.
        QTest::newRow("a twin at address 1, gone on")
            << T::Pty << QList<int>{1, 5} << 1 << true << none << collision << 3
            << "тот ли это ПЧ, проверить нельзя: на линии есть другой ПЧ, неотличимый от него" << 1;
        QTest::newRow("the reset command lost")
            << T::Pty << QList<int>{3} << 0 << false << command_lost << QStringList{} << 3
            << not_done << 3;
        QTest::newRow("the reset command lost, drive 1 there")
            << T::Pty << QList<int>{1, 3} << 1 << false << command_lost << collision << 3
            << not_done << 3;
        QTest::newRow("the reply lost")
            << T::Pty << QList<int>{3} << 0 << false << reply_lost << QStringList{} << 0 << done
            << 1;
        QTest::newRow("the reply lost, drive 1 there")
            << T::Pty << QList<int>{1, 3} << 1 << false << reply_lost << collision << 3
            << "на заводских (9600 бит/с, адрес 1) отвечает ПЧ, но это другой ПЧ (P713 было "
               "6219, стало 5210)"
            << 1;
        // Over a gateway a reset to 9600 8N1 is refused without --allow-line-change.
        QTest::newRow("gateway, not allowed")
            << T::ModbusTcp << QList<int>{3} << 0 << false << none << QStringList{} << 4
            << "адрес 3: Сброс переведёт ПЧ на 9600 бит/с, 8N1. Через шлюз ПЧ будет отвечать, "
               "только если последовательная сторона шлюза настроена так же"
            << 3;
        QTest::newRow("gateway, alone")
            << T::ModbusTcp << QList<int>{3} << 0 << false << none << gateway << 0 << done << 1;
        QTest::newRow("gateway, another drive at address 1")
            << T::RtuOverTcp << QList<int>{1, 3} << 1 << false << none << gateway << 4
            << "после сброса два устройства будут отвечать по адресу 1" << 3;
        // A row may need both flags, joined into one option list.
        QTest::newRow("gateway, the reset command lost, drive 1 there")
            << T::ModbusTcp << QList<int>{1, 3} << 1 << false << command_lost
            << (gateway + collision) << 3 << not_done << 3;
    }
    void reset_through_the_command_line() {
        QFETCH(T, transport);
        QFETCH(QList<int>, addresses);
        QFETCH(int, target);
        QFETCH(bool, twins);
        QFETCH(DriveSim::Fault, fault);
        QFETCH(QStringList, options);
        QFETCH(int, code);
        QFETCH(QString, says);
        QFETCH(int, after);

        // The fault is added before the command-line tool starts, so it is in place for the
        // reset's requests.
        const auto sim = start(transport, addresses, twins);
        sim->add_fault(fault);
        QProcess cli;
        // QMR_CLI_EXE is the command-line tool's path, given to the build. The target's address is
        // taken by its index in addresses.
        cli.start(QStringLiteral(QMR_CLI_EXE),
                  QStringList{"reset", "--yes", "--no-backup", "--port", sim->port(), "--baud",
                              "9600", "--parity", "N", "--address",
                              QString::number(addresses.at(target))} +
                      options);
        // A long time-out, so a slow run is not mistaken for a failure of the reset.
        QVERIFY(cli.waitForFinished(120000));
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        // The whole standard error is printed when the expected text is missing.
        QVERIFY2(err.contains(says), qPrintable(err));
        QCOMPARE(cli.exitCode(), code);
        // This is the target drive's address on the simulator after the run.
        QCOMPARE(sim->unit_address(target), after);
        if (code == 4)
            QCOMPARE(writes_heard(*sim), 0); // refused before anything was sent
    }

    // A series that names no fingerprint: the reset is done, and says it could not check.
    void a_series_without_a_fingerprint() {
        // The simulator runs the htw series, and the same series is named to the command-line tool
        // with --series.
        const auto sim = start(T::Pty, {3}, false, "htw");
        QProcess cli;
        cli.start(QStringLiteral(QMR_CLI_EXE),
                  {"reset", "--yes", "--no-backup", "--series", "htw", "--port", sim->port(),
                   "--baud", "9600", "--parity", "N", "--address", "3"});
        QVERIFY(cli.waitForFinished(120000));
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        QCOMPARE(cli.exitCode(), 0);
        // Each message is prefixed with the target's address and ends with a newline.
        QVERIFY2(err.contains("адрес 3: ПЧ сброшен: теперь 9600 бит/с, адрес 1\n"), qPrintable(err));
        QVERIFY2(err.contains("адрес 3: тот ли это ПЧ, проверить нельзя: серия не называет "
                              "регистров, по которым ПЧ отличают друг от друга"),
                 qPrintable(err));
    }

    // Behind a gateway a write of PD00 or PD01 takes the drive off the gateway's line: refused
    // without --allow-line-change, with nothing sent; PD02 alone goes on with its guard.
    void speed_change_behind_a_gateway_data() {
        QTest::addColumn<T>("transport");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        // Each file is one CSV line: the code, its register in decimal (64768 = 0xFD00, 64769 =
        // 0xFD01, 64770 = 0xFD02) and the value.
        QTest::newRow("PD00, Modbus TCP")
            << T::ModbusTcp << "PD00,64768,6\r\n" << QStringList{} << 4
            << "адрес 3: Запись PD00, PD01 переведёт ПЧ на 19200 бит/с, 8N1. Через шлюз ПЧ будет "
               "отвечать, только если последовательная сторона шлюза настроена так же; иначе "
               "связь с ним пропадёт, и вернуть её можно будет только на месте. Ничего не "
               "записано (--allow-line-change записывает всё равно).";
        QTest::newRow("PD01, RTU over TCP")
            << T::RtuOverTcp << "PD01,64769,1\r\n" << QStringList{} << 4
            << "переведёт ПЧ на 9600 бит/с, 8E1";
        // Allowed, the write moves the drive off the gateway's line. It no longer answers there,
        // so the change is not confirmed and the exit code is 3.
        QTest::newRow("PD00 allowed: the drive is gone")
            << T::ModbusTcp << "PD00,64768,6\r\n" << QStringList{"--allow-line-change"} << 3
            << "Смена настроек связи не подтвердилась";
        // Writing PD02 alone leaves the line settings as they are, so the write succeeds and is
        // read back.
        QTest::newRow("PD02 alone")
            << T::ModbusTcp << "PD02,64770,7\r\n" << QStringList{} << 0
            << "все прочитаны обратно верно";
    }
    void speed_change_behind_a_gateway() {
        QFETCH(T, transport);
        QFETCH(QString, file);
        QFETCH(QStringList, options);
        QFETCH(int, code);
        QFETCH(QString, says);
        const auto sim = start(transport, {3}, false);
        // Each data row writes its own file, so no run reads another's.
        const QString name = dir.filePath(QStringLiteral("line%1.csv").arg(++runs));
        QFile out(name);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.toUtf8());
        out.close();
        QProcess cli;
        cli.start(QStringLiteral(QMR_CLI_EXE),
                  QStringList{"write", name, "--no-backup", "--port", sim->port(), "--address", "3"} +
                      options);
        QVERIFY(cli.waitForFinished(120000));
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        QVERIFY2(err.contains(says), qPrintable(err));
        QCOMPARE(cli.exitCode(), code);
        if (code == 4)
            QCOMPARE(writes_heard(*sim), 0);
    }

    // The window: with drive 1 on the line it offers only "Отмена" at first; going on takes a
    // second, explicit answer, and nothing is sent until then.
    void the_window_refuses_a_reset_onto_address_1() {
        // Drive 1 and drive 5 share the line; the window connects to 5.
        const auto sim = start(T::Pty, {1, 5}, false);
        // The simulator's port is passed through QMR_EXTRA_PORTS before the window is made.
        qputenv("QMR_EXTRA_PORTS", sim->port().toUtf8());
        Start_window w;
        QStringList told;
        capture_messages(w, told);
        QStringList asked;
        bool go_on_first = false, go_on_second = false;
        // Every question is recorded. Each is answered yes, except the one starting "Два
        // устройства", which follows go_on_second.
        w.prompts.confirm = [&](const QString& question) {
            asked << question;
            // The reset's own question: yes; the second one about address 1 as the row says.
            return !question.startsWith("Два устройства") || go_on_second;
        };
        QString text, detail;
        QStringList buttons;
        // Returning 0 picks the first button, "Сбросить всё равно…".
        w.prompts.choose = [&](const QString& t, const QString& d, const QStringList& b) {
            text = t;
            detail = d;
            buttons = b;
            if (go_on_first)
                return 0;
            // The real box, pictured, then closed with Escape.
            QTimer::singleShot(300, [] {
                QWidget* box = QApplication::activeModalWidget();
                QVERIFY(box);
                save_picture(box, "reset_onto_address_1.png");
                QTest::keyClick(box, Qt::Key_Escape);
            });
            return Prompts().choose(t, d, b);
        };
        // This is set up before Start_window_Load.
        confirm_device_dialog_soon(w);
        w.Start_window_Load();
        w.cbBoud->setCurrentText("9600");
        w.idModbus->setValue(5);
        w.btnConnect->click();
        settle(w);
        QVERIFY(w.connected());
        // A one-hour interval keeps timer1 from firing during the rest of the test.
        w.timer1.setInterval(std::chrono::hours(1));

        w.rst_zavod_Click();
        settle(w);
        QCOMPARE(text, "После сброса два устройства будут отвечать по адресу 1: там уже отвечает "
                       "другое устройство (ответ).");
        QCOMPARE(detail, "Сброс не выполнен. Отключите другое устройство или смените его адрес, "
                         "затем повторите сброс.");
        QCOMPARE(buttons, (QStringList{"Сбросить всё равно…", "Отмена"}));
        // Only the reset's own question was asked; Escape on the box ended the reset there.
        QCOMPARE(asked.size(), 1);
        // "Сбросить всё равно…", then "Нет" to the second question: still nothing.
        go_on_first = true;
        w.rst_zavod_Click();
        settle(w);
        // The reset's question was asked again, and after the first button the second question was
        // answered no: three questions in all.
        QCOMPARE(asked.size(), 3);
        QVERIFY(asked.last().startsWith("Два устройства по адресу 1 будут мешать друг другу"));
        QCOMPARE(writes_heard(*sim), 0);
        // Drive 5, second on the line, still has its address.
        QCOMPARE(sim->unit_address(1), 5);
        QVERIFY(w.connected());
        // The window showed no messages through capture_messages.
        QVERIFY2(told.isEmpty(), qPrintable(told.join('\n')));
    }
};

QTEST_MAIN(tst_line_changes)
#include "tst_line_changes.moc"
