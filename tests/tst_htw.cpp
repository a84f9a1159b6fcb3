// An HTW drive, end to end against the simulator serving the HTW series: the window (device
// dialog, connect, read, edit, write, read-back) and qmr-cli (read, write, diff), and the
// configuration files that belong to one series only.
#include "app/ParamGrid.h"
#include "app/ParamTableModel.h"
#include "model/files/BackupStore.h"
#include "model/files/ConfigFile.h"
#include "model/line/DriveSession.h"
#include "model/series/SeriesCatalog.h"
#include "model/files/SeriesOfFile.h"
#include "model/base/ValueCheck.h"
#include "sim/DriveSim.h"
#include "tests/SimRequests.h"
#include "tests/TestFiles.h"
#include "tests/WindowFixture.h"

#include <QBuffer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTableWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int F0010 = 0xF00A, F0109 = 0xF109, RUN = 0x2000, STATUS = 0x3000, LIVE = 0x1002;

template <typename F> std::optional<ModbusError::Kind> error_kind(F&& request) {
    try {
        request();
    } catch (const ModbusError& e) {
        return e.kind();
    }
    return std::nullopt;
}

struct Run {
    int code = -1;
    QByteArray out;
    QString err;
};

} // namespace

class tst_htw : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;
    std::unique_ptr<Start_window> w;
    QStringList messages;
    QTemporaryDir dir;

    void settle() { QTRY_VERIFY_WITH_TIMEOUT(!w->line_busy(), 60000); }

    Run cli(QStringList arguments) {
        arguments << QStringLiteral("--port") << sim->port();
        QProcess process;
        process.start(QStringLiteral(QMR_CLI_EXE), arguments);
        if (!process.waitForFinished(120000))
            return {};
        return {process.exitCode(), process.readAllStandardOutput(),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // The window as the engineer starts it, choosing HTW in the device dialog.
    void start_window_with_htw() {
        qputenv("QMR_EXTRA_PORTS", sim->port().toUtf8());
        w = std::make_unique<Start_window>();
        capture_messages(*w, messages);
        w->prompts.confirm = [](const QString&) { return true; };
        w->prompts.choose = [](const QString&, const QString&, const QStringList& buttons) {
            return buttons.size() > 2 ? 1 : int(buttons.size()) - 1;
        };
        answer_write_lists(*w);
        QStringList offered;
        QTimer::singleShot(0, w->form_div, [&] {
            save_picture(w->form_div, "series_dialog.png");
            for (QRadioButton* button : w->form_div->series_buttons()) {
                offered << button->text();
                if (button->text() == u"HTW")
                    button->click();
            }
            w->form_div->button1_Click();
        });
        w->Start_window_Load();
        QCOMPARE(offered, QStringList({"QMR", "HTW"}));
        w->single_reads_item->setChecked(false);
    }

private slots:
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::Russian));
        QStandardPaths::setTestModeEnabled(true);
        QSettings(QStringLiteral("qmr-tool"), QStringLiteral("qmr")).clear();
        QVERIFY(dir.isValid());
    }

    void init() {
        messages.clear();
        DriveSim::Options options;
        options.series = SeriesCatalog::shipped("htw");
        sim = std::make_unique<DriveSim>(options);
        sim->start();
    }

    void cleanup() {
        w.reset();
        sim.reset();
        QSettings(QStringLiteral("qmr-tool"), QStringLiteral("qmr")).clear();
    }

    // Device dialog → connect → read → edit → write → read-back, and what HTW has not: rows
    // whose limits are unknown take no edit, and the run buttons say so instead of sending.
    void window_reads_edits_and_writes_an_htw_drive() {
        start_window_with_htw();
        QCOMPARE(w->Select_dev, "HTW");
        QCOMPARE(w->cbParameters->itemText(1), "F00");
        QCOMPARE(w->cbParameters->itemText(10), "F09");
        QCOMPARE(w->cbParameters->itemText(14), "PD");

        w->btnConnect->click();
        settle();
        QCOMPARE(messages, QStringList());
        QVERIFY(w->connected());
        QCOMPARE(w->dgRegister->model()->rowCount(), 387); // every row of the series
        QCOMPARE(w->dgRegister->model()->headerData(0, Qt::Vertical).toString(), "F00 - 00");
        w->timer1.setInterval(std::chrono::hours(1));
        QCOMPARE(w->inverter.return_dict_array("F0010").device_value, sim->reg(F0010));
        QCOMPARE(w->inverter.return_dict_array("F0209").device_value, sim->reg(F0109));

        // F0010 has known limits (0,00…599,00); F0115's are unknown, so it is read-only.
        const int f0010 = row_of(w->dgRegister, "F0010");
        QVERIFY(f0010 >= 0);
        w->tab_chang_par_1(f0010, ParamTableModel::Edited, "60,00");
        w->dgRegister_CellValidated(f0010, ParamTableModel::Edited);
        QCOMPARE(w->inverter.return_dict_array("F0010").edited_value, 6000);
        const int f0115 = row_of(w->dgRegister, "F0115");
        QVERIFY(!(w->dgRegister->model()->flags(
                      w->dgRegister->model()->index(f0115, ParamTableModel::Edited)) &
                  Qt::ItemIsEditable));
        // Dependent limits where both codes exist: PA20 bounds PA19.
        w->cbParameters->setCurrentText("PA");
        w->change_param();
        const int pa20 = row_of(w->dgRegister, "PA20");
        w->tab_chang_par_1(pa20, ParamTableModel::Edited, "70,0");
        w->dgRegister_CellValidated(pa20, ParamTableModel::Edited);
        QCOMPARE(w->inverter.return_dict_array("PA19").max_value, 700);

        sim->clear_requests();
        w->bn_wtire_param->click();
        settle();
        QCOMPARE(sim->reg(F0010), 6000);
        QCOMPARE(w->inverter.return_dict_array("F0010").device_value, 6000); // read back
        QCOMPARE(w->inverter.return_dict_array("PA20").device_value, 700);

        // The poll asks the live values alone: HTW has no status register, so the status is
        // not known; the run buttons stay disabled, saying why.
        sim->clear_requests();
        w->update_online();
        settle();
        QCOMPARE(read_requests(*sim), (std::vector<std::pair<int, int>>{{LIVE, 6}}));
        const auto monitor = [&](int row) { return w->dg_Online->model()->index(row, 0).data().toString(); };
        QCOMPARE(monitor(0), "Неизвестно");
        QCOMPARE(monitor(1), QLocale().toString(sim->reg(LIVE) / 10.0, 'g', 7));
        for (QPushButton* b : {w->but_frw, w->but_rew, w->but_stop}) {
            QVERIFY(!b->isEnabled());
            QCOMPARE(b->toolTip(), "ПЧ серии HTW не принимает команды пуска и останова по линии "
                                   "связи: управляйте им с пульта или клемм.");
        }
        messages.clear();
        sim->clear_requests();
        w->but_frw->click(); // disabled: nothing happens
        settle();
        QCOMPARE(messages, QStringList());
        const std::vector<int> written = written_registers(*sim);
        QVERIFY(std::find(written.begin(), written.end(), RUN) == written.end());
    }

    // What the HTW window says of itself: why a row takes no value, which name a save proposes.
    void htw_window_texts_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("text");
        const QString unknown = "Пределы неизвестны — только чтение: значение читается, "
                                "сохраняется в файл и сравнивается, но в ПЧ не записывается.";
        QTest::newRow("read-only row, description") << "F0115 description" << unknown;
        QTest::newRow("read-only row, limit") << "F0115 upper" << unknown;
        QTest::newRow("read-only row, factory") << "F0115 factory" << unknown;
        QTest::newRow("row with limits, limit") << "F0010 upper" << QString();
        QTest::newRow("legend") << "legend" << "«-»: пределы неизвестны — только чтение";
        QTest::newRow("save name") << "save" << "HTW_param";
        QTest::newRow("save of the edits") << "save edits" << "HTW_param_edited";
    }
    void htw_window_texts() {
        QFETCH(QString, what);
        QFETCH(QString, text);
        start_window_with_htw();
        w->btnConnect->click();
        settle();
        w->timer1.setInterval(std::chrono::hours(1));
        QString proposed;
        w->prompts.save_file_name = [&](const QString&, const QString& name) {
            proposed = name;
            return QString();
        };
        if (what == u"legend") {
            w->show();
            QVERIFY(w->read_only_legend->isVisible());
            QCOMPARE(w->read_only_legend->text(), text);
            QVERIFY(w->read_only_legend->geometry().right() <= w->filter_row->width());
            save_picture(w.get(), "htw_window.png");
            return;
        }
        if (what.startsWith("save")) {
            if (what == u"save")
                w->but_write_config->click();
            else
                w->save_edits_item->trigger();
            QCOMPARE(proposed, text);
            return;
        }
        const QStringList parts = what.split(' ');
        const int row = row_of(w->dgRegister, parts[0]);
        QVERIFY(row >= 0);
        const int column = parts[1] == u"description" ? ParamTableModel::Description
                           : parts[1] == u"upper"      ? ParamTableModel::Upper
                                                       : ParamTableModel::Factory;
        QCOMPARE(w->dgRegister->model()->index(row, column).data(Qt::ToolTipRole).toString(), text);
    }

    // "Откатить последнюю запись" with no backup made in this window takes the drive's newest
    // backup from the HTW folder, not a QMR one of the same port and address.
    void rollback_takes_the_backup_of_the_series() {
        start_window_with_htw();
        w->btnConnect->click();
        settle();
        w->timer1.setInterval(std::chrono::hours(1));
        ParamRecords kept = w->inverter.param_QMR;
        kept.at("F0010").device_value = 4000;
        const BackupStore store;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const BackupStore::Saved htw = store.save(w->inverter.series->code_list(), kept,
                                                  sim->port(), 1, now.addSecs(3600));
        QVERIFY2(htw.error.isEmpty(), qPrintable(htw.error));
        QCOMPARE(QFileInfo(htw.path).absolutePath(), QDir(store.dir()).filePath("HTW"));
        const BackupStore::Saved qmr =
            store.save(qmr_series().code_list(), qmr_series().records(), sim->port(), 1,
                       now.addSecs(7200)); // newer, and not this drive's series
        QVERIFY2(qmr.error.isEmpty(), qPrintable(qmr.error));

        w->rollback_item->trigger();
        settle();
        QVERIFY2(sim->reg(F0010) == 4000, qPrintable(messages.join(" / ")));
    }

    // A session with an HTW drive asks only what the series file names: the guard's probe and
    // the check of a move read the first live value, the reset sends the file's sequence, a run
    // command is refused before anything is sent; the status register is never asked.
    void session_asks_only_registers_the_series_has() {
        const std::shared_ptr<const DriveSeries> htw = SeriesCatalog::shipped("htw");
        DriveSession session(DriveSession::Mode::Synchronous);
        LineSettings line;
        line.port = sim->port();
        line.baud = 57600;
        line.parity = SerialParity::None;
        line.response_timeout_ms = 300;
        std::optional<ReadResult> read;
        session.connect(line, htw->records(), nullptr, [&](ReadResult r) { read = std::move(r); });
        QVERIFY2(read && read->done(), qPrintable(read ? read->error : QString()));

        ParamRecords records = read->records;
        records.at("PD02").edited_value = 9;
        sim->clear_requests();
        std::optional<WriteResult> moved;
        session.writeChanged(records, nullptr, [&](WriteResult r) { moved = std::move(r); });
        QVERIFY2(moved && moved->done(), qPrintable(moved ? moved->error : QString()));
        QCOMPARE(sim->unit_address(), 9);
        const auto probes = read_requests(*sim);
        QCOMPARE(probes.size(), 3u); // the guard at 9, then the old address silent, 9 answering
        for (const auto& [reg, count] : probes)
            QCOMPARE(reg, LIVE);

        sim->clear_requests();
        std::optional<JobResult> run;
        session.run(1, nullptr, [&](JobResult r) { run = std::move(r); });
        QVERIFY(run && run->failed());
        QVERIFY(sim->requests().empty());

        std::optional<JobResult> reset;
        session.factoryReset(nullptr, [&](JobResult r) { reset = std::move(r); });
        QVERIFY2(reset && reset->done(), qPrintable(reset ? reset->error : QString()));
        std::vector<int> steps;
        for (const auto& step : htw->registers.factory_reset)
            steps.push_back(step.address);
        QCOMPARE(written_registers(*sim), steps);
        QCOMPARE(sim->unit_address(), 1);
        QCOMPARE(reset->line.unit, 1);

        // The simulated HTW drive has no status or run register to answer.
        session.close();
        ModbusClient client;
        client.Connect(reset->line);
        QCOMPARE(error_kind([&] { client.ReadHoldingRegisters(STATUS, 1); }),
                 ModbusError::Kind::ExceptionReply);
        QCOMPARE(error_kind([&] { client.WriteSingleRegister(RUN, 1); }),
                 ModbusError::Kind::ExceptionReply);
    }

    // qmr-cli on the same drive: read gives the series' file, write sends an edited line and
    // reads it back, diff compares byte for byte what is on the drive.
    void cli_reads_writes_and_compares_an_htw_drive() {
        const QString file = dir.filePath("htw.csv");
        const Run read = cli({"read", "--series", "HTW", "-o", file});
        QVERIFY2(read.code == 0, qPrintable(read.err));
        const QByteArray saved = read_all(file);
        QCOMPARE(saved.count("\r\n"), 387);
        QVERIFY(saved.startsWith("F0000,61440,"));
        QVERIFY(saved.contains("\r\nF0209,61705,"));

        const Run same = cli({"diff", file, "--series", "htw"});
        QVERIFY2(same.code == 0, qPrintable(same.err));
        QCOMPARE(same.out, "Отличий нет.\n");

        QByteArray edited = saved;
        const QByteArray old_line = config_line("F0010", F0010, sim->reg(F0010));
        QVERIFY(edited.contains(old_line));
        edited.replace(old_line, config_line("F0010", F0010, 5500));
        const QString changed = dir.filePath("changed.csv");
        write_all(changed, edited);
        const Run differs = cli({"diff", changed, "--series", "HTW"});
        QCOMPARE(differs.code, 1);
        QVERIFY2(differs.out.contains("F0010"), qPrintable(differs.out + differs.err));

        const Run write = cli({"write", changed, "--series", "HTW", "--no-backup"});
        QVERIFY2(write.code == 0, qPrintable(write.err));
        QCOMPARE(sim->reg(F0010), 5500);
        const Run after = cli({"read", "--series", "HTW"});
        QCOMPARE(after.code, 0);
        QCOMPARE(after.out, edited);

        // Two files without --series: each is read as the series it was made for.
        const Run files = cli({"diff", file, changed});
        QCOMPARE(files.code, 1);
        QVERIFY2(files.out.contains("F0010"), qPrintable(files.out + files.err));
        // Without --series the drive refuses QMR's registers; the series it answers to is named.
        const Run guess = cli({"read"});
        QCOMPARE(guess.code, 4);
        QVERIFY2(guess.err.contains("ПЧ не знает регистров серии QMR, но отвечает на регистры "
                                    "серии HTW: укажите --series HTW"),
                 qPrintable(guess.err));

        // The run command is refused without a word on the line.
        sim->clear_requests();
        const Run run = cli({"run", "fwd", "--series", "HTW"});
        QCOMPARE(run.code, 2);
        QVERIFY(written_registers(*sim).empty());
    }

    // The dialog offers every series that loads, the engineer's own marked; a broken file is
    // listed with its first error and cannot be chosen; closing takes the selected series.
    void device_dialog_offers_the_series_found() {
        QTemporaryDir user;
        QVERIFY(user.isValid());
        write_all(user.filePath("qmr.json"), read_all(SeriesCatalog::shipped_dir() + "/qmr.json"));
        write_all(user.filePath("broken.json"),
                  read_all(QFINDTESTDATA("data/series/bad_unknown_ref.json")));
        Select_device dialog;
        dialog.set_series(SeriesCatalog::scan(SeriesCatalog::shipped_dir(), user.path()), "HTW");
        QStringList texts;
        for (QRadioButton* button : dialog.series_buttons())
            texts << button->text() + (button->isEnabled() ? "" : " [нельзя выбрать]");
        QCOMPARE(texts, QStringList({"QMR (свой файл)", "HTW", "broken (ошибка) [нельзя выбрать]"}));
        QVERIFY(dialog.series_buttons().at(1)->isChecked());
        QVERIFY(!dialog.errors_label->isHidden());
        QVERIFY(dialog.errors_label->text().contains("broken.json:13: P002:"));
        dialog.show();
        save_picture(&dialog, "series_dialog_own_and_broken.png");
        dialog.series_buttons().at(0)->click();
        dialog.close();
        QCOMPARE(dialog.return_name_dev(), "QMR");
    }

    // Digit-wise rows with decimals (F0638: 11,1…55,5): each digit against the limit's digit at
    // the same place, the separator where the limit has it.
    void digitwise_rows_with_decimals() {
        const QLocale russian(QLocale::Russian);
        ParamRecord rec = SeriesCatalog::shipped("htw")->find("F0638")->record();
        QCOMPARE(check_typed_value("32,1", rec, russian).verdict, ValueVerdict::Accept);
        QCOMPARE(check_typed_value("32,1", rec, russian).raw, 321);
        QCOMPARE(check_typed_value("36,1", rec, russian).verdict, ValueVerdict::OutOfRange);
        QCOMPARE(check_raw_value(rec, 555), ValueVerdict::Accept);
        QCOMPARE(check_raw_value(rec, 256), ValueVerdict::OutOfRange);
    }

    // A file made for one series is refused for the other, naming it; a few lines of codes
    // both share are taken.
    void files_know_their_series() {
        const auto qmr = SeriesCatalog::shipped("qmr");
        const auto htw = SeriesCatalog::shipped("htw");
        const QList<std::shared_ptr<const DriveSeries>> known{qmr, htw};
        const auto file_of = [](const DriveSeries& s) {
            QByteArray bytes;
            QBuffer out(&bytes);
            out.open(QIODevice::WriteOnly);
            write_config(out, s.code_list(), s.records());
            return bytes;
        };
        const auto judge = [&](QByteArray bytes, const DriveSeries& mine) {
            QBuffer in(&bytes);
            in.open(QIODevice::ReadOnly);
            const QString other = other_series_of_file(in, mine, known);
            return other;
        };
        QCOMPARE(judge(file_of(*qmr), *htw), "QMR");
        QCOMPARE(judge(file_of(*htw), *qmr), "HTW");
        QCOMPARE(judge(file_of(*qmr), *qmr), QString());
        QCOMPARE(judge("PD00,64768,5\r\nPD01,64769,3\r\n", *htw), QString());
        QCOMPARE(other_series_text("QMR", "HTW"),
                 "Файл конфигурации сделан для ПЧ серии QMR, а выбрана серия HTW. Файл не "
                 "загружен.");

        // qmr-cli refuses it too, before anything goes to the drive.
        const QString qmr_file = dir.filePath("qmr.csv");
        write_all(qmr_file, file_of(*qmr));
        sim->clear_requests();
        const Run write = cli({"write", qmr_file, "--series", "HTW", "--no-backup"});
        QCOMPARE(write.code, 5);
        QVERIFY2(write.err.contains("серии QMR"), qPrintable(write.err));
        QVERIFY(sim->requests().empty());
    }
};

QTEST_MAIN(tst_htw)
#include "tst_htw.moc"
