// A configuration file opened and saved without a drive.
#include "app/ParamGrid.h"
#include "app/Start_window.h"
#include "dialogs/Select_device.h"
#include "model/files/ConfigFile.h"
#include "model/base/InputFile.h"
#include "model/changes/OfflineConfig.h"
#include "model/line/ParamSet.h"
#include "sim/DriveSim.h"
#include "model/series/SeriesCatalog.h"
#include "model/files/SeriesOfFile.h"
#include "tests/TestFiles.h"
#include "tests/WindowFixture.h"

#include <QBuffer>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The file with the line of `code` holding `value` instead.
QByteArray with_value(QByteArray file, const QString& code, quint16 value) {
    const qsizetype at = file.startsWith(code.toLatin1() + ',')
                             ? 0
                             : file.indexOf("\r\n" + code.toLatin1() + ',') + 2;
    const qsizetype end = file.indexOf("\r\n", at) + 2;
    const QList<QByteArray> fields = file.mid(at, end - at).split(',');
    return file.replace(at, end - at, config_line(code, quint16(fields[1].toUInt()), value));
}

QByteArray saved(const OrderedMap<ParamRecord>& records) {
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    [&] { QVERIFY(write_edit_column(out, qmr_code_list(), records)); }();
    return bytes;
}

QString text_at(const QTableView* grid, const QString& code, int column) {
    const int row = row_of(grid, code);
    return row < 0 ? QStringLiteral("<none>") : grid->model()->index(row, column).data().toString();
}

const QColor sky_blue(135, 206, 250);

QColor background_at(const QTableView* grid, const QString& code, int column) {
    return background_at(grid, row_of(grid, code), column);
}

} // namespace

class tst_offline_config : public QObject {
    Q_OBJECT

    QByteArray reference; // a drive's export
    QTemporaryDir dir;
    std::unique_ptr<Start_window> w;
    QStringList messages;
    QString open_name;
    QString save_name;
    bool keep_file_values = true;

    QString path(const QString& name) const { return dir.filePath(name); }

    void start_window(const QString& port) {
        w = std::make_unique<Start_window>();
        w->list_ports = [port] { return QStringList{port}; };
        capture_messages(*w, messages);
        w->prompts.open_file_name = [this](const QString&) { return open_name; };
        w->prompts.save_file_name = [this](const QString&, const QString&) { return save_name; };
        w->prompts.confirm = [this](const QString& question) {
            messages << question;
            return keep_file_values;
        };
        confirm_device_dialog_soon(*w);
        w->show();
    }

    // Opens a file without a drive from the menu, as the engineer does at the desk.
    void open_offline_file(const QByteArray& bytes) {
        write_all(path("desk.csv"), bytes);
        open_name = path("desk.csv");
        w->offline_open_item->trigger();
        QTRY_VERIFY(!w->reading_file());
    }

    // Types into the edit column and leaves the cell.
    void edit(const QString& code, const QString& text) {
        const int row = row_of(w->dgRegister, code);
        QVERIFY2(row >= 0, qPrintable(code));
        w->tab_chang_par_1(row, 3, text);
        w->dgRegister_CellValidated(row, 3);
    }

private slots:
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::Russian));
        QVERIFY(dir.isValid());
        // Nothing remembered from other runs: the panel starts at its defaults.
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
        reference = read_all(QFINDTESTDATA("data/qmr_sim_export.csv"));
        QVERIFY(!reference.isEmpty());
    }
    void cleanup() {
        w.reset();
        messages.clear();
        keep_file_values = true;
    }

    void file_comes_back_byte_for_byte() {
        // Edited by hand at the desk: a new maximum frequency and ramp, the read-only drive
        // type as another drive reported it.
        QByteArray by_hand = with_value(reference, "P010", 6000);
        by_hand = with_value(by_hand, "P017", 150);
        by_hand = with_value(by_hand, "P000", 5);
        QBuffer in(&by_hand);
        in.open(QIODevice::ReadOnly);
        OrderedMap<ParamRecord> records;
        const ConfigImportResult result = open_offline(in, records, qmr_series());
        QVERIFY(!result.read_error);
        QCOMPARE(result.bad_count, 0);
        QCOMPARE(records.size(), std::size_t(304));
        // Without a drive the drive values are the factory's: the edit column differs where
        // the file departs from the factory.
        const ParamRecord& p010 = records.at("P010");
        QCOMPARE(p010.device_value, p010.factory_value);
        QCOMPARE(p010.edited_value, 6000);
        QCOMPARE(records.at("P000").edited_value, 5);
        QCOMPARE(saved(records), by_hand);

        // One more edit in the grid saves as that one line changed.
        records.at("P018").edited_value = 250;
        QCOMPARE(saved(records), with_value(by_hand, "P018", 250));
    }

    void bad_lines_are_reported_as_the_import_reports_them() {
        QByteArray file = with_value(reference, "P017", 65001); // above its limit
        file.replace("P101,", "p101,");                         // lower-case code
        file = "code,register,value\r\n" + file;                // a header line
        QBuffer in(&file);
        in.open(QIODevice::ReadOnly);
        OrderedMap<ParamRecord> records;
        const ConfigImportResult result = open_offline(in, records, qmr_series());
        const CodeList codes = qmr_code_list();
        const auto line_of = [&](const char* code) {
            return qint64(std::find(codes.begin(), codes.end(), QString::fromLatin1(code)) -
                          codes.begin()) +
                   2; // from 1, after the header line
        };
        QCOMPARE(result.bad_lines, (QList<qint64>{1, line_of("P017"), line_of("P101")}));
        // The same summary as the import with a drive: the lines are those of the file.
        QVERIFY(import_summary(result.differing, result.bad_lines, result.bad_count)
                    .startsWith(QStringLiteral("Количествно отличных параметров: ")));
        // A refused line leaves the factory value in the edit column.
        QCOMPARE(records.at("P017").edited_value, records.at("P017").factory_value);
        QCOMPARE(records.at("P101").edited_value, records.at("P101").factory_value);
    }

    void window_opens_edits_and_saves_without_a_drive() {
        start_window(QStringLiteral("/dev/ttyUSB9-none"));
        QVERIFY(w->offline_open_item->isVisible());
        QVERIFY(!w->save_edits_item->isVisible());
        QByteArray by_hand = with_value(reference, "P010", 6000);
        by_hand = with_value(by_hand, "P017", 150);
        open_offline_file(by_hand);
        // The summary of the import, counted against the factory values.
        OrderedMap<ParamRecord> expected;
        QBuffer in(&by_hand);
        in.open(QIODevice::ReadOnly);
        const ConfigImportResult result = open_offline(in, expected, qmr_series());
        QCOMPARE(messages,
                 QStringList{import_summary(result.differing, result.bad_lines, result.bad_count)});
        QVERIFY(messages.first().endsWith(QStringLiteral("Некорректных строк в файле: 0")));
        QVERIFY(w->offline());
        QVERIFY(!w->connected());

        // The grid: factory values and limits from the table, the file in the edit column,
        // nothing from a drive; the panel stays for connecting later.
        QVERIFY(w->dgRegister->isVisible());
        QVERIFY(w->btnConnect->isVisible());
        QVERIFY(w->but_write_config->isVisible());
        QVERIFY(!w->bn_wtire_param->isVisible());
        QCOMPARE(w->dgRegister->model()->rowCount(), 304);
        QCOMPARE(text_at(w->dgRegister, "P010", 1), QStringLiteral("50,00"));
        QCOMPARE(text_at(w->dgRegister, "P010", 2), QString());
        QCOMPARE(text_at(w->dgRegister, "P010", 3), QStringLiteral("60,00"));
        QCOMPARE(background_at(w->dgRegister, "P010", 3), sky_blue);
        QCOMPARE(background_at(w->dgRegister, "P002", 3), QColor());
        // The same limits and their rules: P008 follows P010 from the file.
        QCOMPARE(text_at(w->dgRegister, "P008", 5), QStringLiteral("60,00"));
        edit("P017", "7000,0");
        QCOMPARE(messages.last(), QStringLiteral("Число вне диапазона"));
        edit("P018", "25,0");
        QCOMPARE(text_at(w->dgRegister, "P018", 3), QStringLiteral("25,0"));
        // The filter keeps what the file changes from the factory.
        w->changed_only_box->setChecked(true);
        QVERIFY(row_of(w->dgRegister, "P010") >= 0);
        QCOMPARE(row_of(w->dgRegister, "P002"), -1);
        w->changed_only_box->setChecked(false);

        // Saved: the edit column, byte for byte the hand-edited file with the one new edit.
        save_name = path("saved.csv");
        w->but_write_config->click();
        QCOMPARE(read_all(save_name), with_value(by_hand, "P018", 250));
    }

    void window_reports_bad_lines_as_the_import_does() {
        start_window(QStringLiteral("/dev/ttyUSB9-none"));
        QStringList details;
        capture_messages(*w, messages, &details);
        QByteArray file = with_value(reference, "P017", 65001);
        file += "P999,1,2\r\n";
        open_offline_file(file);
        QCOMPARE(messages.size(), 1);
        const qint64 last = reference.count("\r\n") + 1;
        QVERIFY2(messages.first().endsWith(
                     QStringLiteral("Некорректных строк в файле: %1, %2").arg(18).arg(last)),
                 qPrintable(messages.first()));
        QCOMPARE(details.first(),
                 QStringLiteral("строка 18: P017: значение 6500,1 вне пределов. Допустимо от 0,0 "
                                "до 6500,0.\nстрока %1: неизвестный код «P999»")
                     .arg(last));
    }

    // A file opened without a drive passes the import's checks, read off the window's thread:
    // the window has its answer only once the event loop brings it, a file too large is refused
    // without being read, and a file without a configuration line is not taken for one.
    void window_refuses_what_is_no_configuration_file_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("3 GB, sparse") << "huge" << config_file_too_large_text();
        QTest::newRow("binary") << "binary" << no_config_lines_text();
        QTest::newRow("text, no configuration line") << "text" << no_config_lines_text();
        QTest::newRow("an HTW file") << "htw" << other_series_text("HTW", "QMR");
    }
    void window_refuses_what_is_no_configuration_file() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        start_window(QStringLiteral("/dev/ttyUSB9-none"));
        QStringList details;
        capture_messages(*w, messages, &details);
        open_name = path(kind + ".csv");
        QFile file(open_name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (kind == u"huge") {
            QVERIFY(file.resize(qint64(3) << 30)); // a hole: nothing is written
        } else if (kind == u"binary") {
            QByteArray junk(64 * 1024, '\0');
            for (qsizetype i = 0; i < junk.size(); ++i)
                junk[i] = char((i * 7919 + 13) % 256);
            file.write(junk);
        } else if (kind == u"text") {
            file.write("Уважаемый заказчик,\r\nнастройки пришлём позже.\r\n");
        } else {
            const auto htw = SeriesCatalog::shipped("htw");
            QVERIFY(write_config(file, htw->code_list(), htw->records()));
        }
        file.close();
        w->offline_open_item->trigger();
        QVERIFY(w->reading_file()); // not read on the window's thread
        QVERIFY(messages.isEmpty());
        QTRY_VERIFY(!w->reading_file());
        QCOMPARE(messages, QStringList{QStringLiteral("Ошибка чтения файла")});
        QCOMPARE(details, QStringList{open_name + QStringLiteral(": ") + reason}); // the file named
        QVERIFY(!w->offline());
    }

    void window_refuses_a_fifo_at_once() {
        // A FIFO with no writer would hold the window for good.
        start_window(QStringLiteral("/dev/ttyUSB9-none"));
        open_name = path("fifo");
        QVERIFY(::mkfifo(QFile::encodeName(open_name).constData(), 0600) == 0);
        w->offline_open_item->trigger();
        QTRY_VERIFY(!w->reading_file());
        QCOMPARE(messages, QStringList{QStringLiteral("Ошибка чтения файла")});
        QVERIFY(!w->offline());
        QVERIFY(!w->dgRegister->isVisible());
    }

    void connecting_afterwards_keeps_or_drops_the_file_values_data() {
        QTest::addColumn<bool>("keep");
        QTest::newRow("keep") << true;
        QTest::newRow("drop") << false;
    }
    void connecting_afterwards_keeps_or_drops_the_file_values() {
        QFETCH(bool, keep);
        DriveSim sim{DriveSim::Options{}};
        sim.start();
        start_window(sim.port());
        open_offline_file(with_value(reference, "P017", 150));
        messages.clear();
        keep_file_values = keep;
        w->btnConnect->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w->line_busy(), 60000);
        QVERIFY(w->connected());
        w->timer1.stop();
        QCOMPARE(messages.size(), 1); // the question, and nothing else
        QVERIFY(messages.first().contains(QStringLiteral("Оставить значения из файла")));
        QVERIFY(!w->offline());
        QCOMPARE(text_at(w->dgRegister, "P017", 2), QStringLiteral("10,0")); // the drive's
        QCOMPARE(text_at(w->dgRegister, "P017", 3),
                 keep ? QStringLiteral("15,0") : QStringLiteral("10,0"));
        QCOMPARE(background_at(w->dgRegister, "P017", 3), keep ? sky_blue : QColor());
        // Nothing went to the drive.
        QCOMPARE(sim.reg(0xF011), 100);
    }

    // Edits to a file opened without a drive are never lost unasked: closing the window,
    // opening another file or connecting a drive first asks whether to save them.
    void unsaved_file_edits_are_asked_about_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("answer"); // 0 Сохранить, 1 Не сохранять, 2 Отмена; -1 not edited
        for (const char* action : {"close", "open another", "connect"}) {
            for (int answer = 0; answer < 3; ++answer)
                QTest::addRow("%s, answer %d", action, answer) << QString(action) << answer;
            QTest::addRow("%s, nothing edited", action) << QString(action) << -1;
        }
    }
    void unsaved_file_edits_are_asked_about() {
        QFETCH(QString, action);
        QFETCH(int, answer);
        DriveSim sim{DriveSim::Options{}};
        sim.start();
        start_window(sim.port());
        const QByteArray file = with_value(reference, "P017", 150);
        open_offline_file(file);
        if (answer >= 0)
            edit("P018", "25,0");
        QStringList questions;
        QString proposed;
        w->prompts.choose = [&](const QString& text, const QString& detail,
                                const QStringList& buttons) {
            questions << text + " | " + detail + " | " + buttons.join(u'/');
            return answer;
        };
        w->prompts.save_file_name = [&](const QString&, const QString& name) {
            proposed = name;
            return save_name;
        };
        save_name = path("kept.csv");
        QFile::remove(save_name);
        open_name = path("other.csv");
        write_all(open_name, with_value(reference, "P017", 170));

        if (action == u"close")
            w->close();
        else if (action == u"open another") {
            w->offline_open_item->trigger();
            QTRY_VERIFY(!w->reading_file());
        } else
            w->btnConnect->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w->line_busy(), 60000);

        if (answer < 0) {
            QVERIFY(questions.isEmpty());
            return;
        }
        QCOMPARE(questions, QStringList{"Сохранить изменения в файле? | " + path("desk.csv") +
                                        " | Сохранить/Не сохранять/Отмена"});
        QCOMPARE(QFile::exists(save_name), answer == 0);
        if (answer == 0) {
            QCOMPARE(proposed, path("desk.csv"));
            QCOMPARE(read_all(save_name), with_value(file, "P018", 250));
        }
        const bool stayed = answer == 2;
        if (action == u"close")
            QCOMPARE(w->isVisible(), stayed);
        else if (action == u"open another")
            QCOMPARE(text_at(w->dgRegister, "P017", 3),
                     stayed ? QStringLiteral("15,0") : QStringLiteral("17,0"));
        else
            QCOMPARE(w->connected(), !stayed);
        if (stayed)
            QCOMPARE(text_at(w->dgRegister, "P018", 3), QStringLiteral("25,0"));
    }

    void empty_file_gives_the_factory_set() {
        QByteArray nothing;
        QBuffer in(&nothing);
        in.open(QIODevice::ReadOnly);
        OrderedMap<ParamRecord> records = qmr_param_set();
        records.at("P010").edited_value = 1234; // whatever was there goes
        const ConfigImportResult result = open_offline(in, records, qmr_series());
        QCOMPARE(result.bad_count, 0);
        QCOMPARE(result.differing, 0);
        for (const auto& [code, rec] : records)
            if (rec.kind != KindReadOnly)
                QCOMPARE(rec.edited_value, rec.factory_value);
    }
};

QTEST_MAIN(tst_offline_config)
#include "tst_offline_config.moc"
