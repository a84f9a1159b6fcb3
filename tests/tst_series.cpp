// The series files: the shipped QMR series equals the table the tool has always had, field for
// field; the loader judges a corpus of good and broken files as its table says; the catalog
// finds the shipped series and the engineer's own.
#include "TestFiles.h"
#include "model/series/SeriesCatalog.h"
#include "model/series/SeriesLoader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString corpus(const QString& name) {
    return QFINDTESTDATA("data/series/" + name);
}

// The series as the golden dump writes it: every record's slots and description in exchange
// order, the dependent limits, the display order.
QStringList dump(const DriveSeries& s) {
    QStringList out;
    for (const ParamDef& def : s.params) {
        const ParamRecord rec = def.record();
        out << QStringLiteral("row %1 0x%2 %3 %4 %5 %6 %7 %8")
                   .arg(def.code)
                   .arg(rec.address, 4, 16, QChar(u'0'))
                   .toUpper()
                   .replace(QStringLiteral("ROW "), QStringLiteral("row "))
                   .replace(QStringLiteral(" 0X"), QStringLiteral(" 0x"))
                   .arg(rec.decimals)
                   .arg(rec.kind)
                   .arg(rec.factory_value)
                   .arg(rec.min_value)
                   .arg(rec.max_value)
                   .arg(QString::fromUtf8(
                       QJsonDocument(QJsonArray{def.description}).toJson(QJsonDocument::Compact)
                           .chopped(1)
                           .mid(1)));
    }
    QStringList rules;
    for (const ParamDef& def : s.params) {
        if (!def.min_ref.isEmpty())
            rules << QStringLiteral("rule %1 min %2").arg(def.code, def.min_ref);
        if (!def.max_ref.isEmpty())
            rules << QStringLiteral("rule %1 max %2").arg(def.code, def.max_ref);
    }
    rules.sort();
    out << rules;
    QStringList shown;
    for (const QString& code : s.code_list())
        if (!code.isEmpty())
            shown << code;
    out << QStringLiteral("shown ") + shown.join(u' ');
    return out;
}

} // namespace

class tst_series : public QObject {
    Q_OBJECT
private slots:
    // The QMR series file holds exactly what the built-in table held: 304 rows with their
    // registers, decimals, kinds, factory values, limits and descriptions, the 36 dependent
    // limits, and the display order with P010 after P009.
    void qmr_equals_the_golden_dump() {
        const QStringList expected =
            QString::fromUtf8(read_all(corpus("qmr.golden"))).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(expected.size(), 304 + 36 + 1);
        const QStringList got = dump(qmr_series());
        QCOMPARE(got.size(), expected.size());
        for (qsizetype i = 0; i < got.size(); ++i)
            QCOMPARE(got.at(i), expected.at(i));
        const ParamDef* p955 = qmr_series().find("P955");
        QVERIFY(p955 && p955->ref_raw); // the drive copies P010's raw value across decimals
        QVERIFY(qmr_series().find("P322")->factory_outside_limits);
        QCOMPARE(qmr_series().find("PD00")->meaning(8), "57600 бит/с");
        QCOMPARE(qmr_series().registers.run->stop, 6);
        QCOMPARE(qmr_series().registers.live_first, 0x1002);
        QCOMPARE(qmr_series().fingerprint,
                 QStringList({"P708", "P710", "P711", "P713", "P714"}));
    }

    // HTW: its 251 F-rows grouped F00–F09, then the 136 P-rows P902–PD06 as QMR has them; three
    // register pairs marked as shared; no run command and no status; limits unknown outside
    // group 00 and the digit-wise rows, so those rows are read-only.
    void htw_holds_its_record_map() {
        const auto htw = SeriesCatalog::shipped("htw");
        QCOMPARE(htw->params.size(), 387u);
        QCOMPARE(htw->params.front().code, "F0000");
        QCOMPARE(htw->params.at(251).code, "P902");
        QCOMPARE(htw->params.back().code, "PD06");
        QVERIFY(!htw->registers.run);
        QVERIFY(!htw->registers.status);
        QCOMPARE(htw->registers.live_first, 0x1002);
        QCOMPARE(htw->find("F0209")->shares_register_with, "F0109");
        QCOMPARE(htw->find("F0210")->shares_register_with, "F0110");
        QCOMPARE(htw->find("F0503")->shares_register_with, "F0502");
        QVERIFY(htw->find("F0115")->unverified);
        QCOMPARE(htw->find("F0115")->kind, KindReadOnly);
        QCOMPARE(htw->find("F0638")->kind, KindDigitwise);
        QCOMPARE(htw->find("F0003")->min_value, 5000);
        for (std::size_t i = 251; i < htw->params.size(); ++i) {
            const ParamDef& def = htw->params[i];
            ParamRecord theirs = qmr_series().find(def.code)->record();
            ParamRecord mine = def.record();
            theirs.def = mine.def = nullptr;
            QCOMPARE(mine, theirs);
            QCOMPARE(def.description, qmr_series().find(def.code)->description);
        }
        // References stay where both codes exist: PA19/PA20 bound each other, P955 has no P010.
        QCOMPARE(htw->find("PA19")->max_ref, "PA20");
        QVERIFY(htw->find("P955")->max_ref.isEmpty());
        const CodeList codes = htw->code_list();
        QCOMPARE(codes.at(0), "F0000");
        QCOMPARE(codes.at(386), "PD06");
        QVERIFY(codes.at(387).isEmpty());
        QCOMPARE(htw->group_of("F0503"), "F05");
        QCOMPARE(htw->group_of("PA08"), "PA");
    }

    // Each file of the corpus gives the error its row names, as the first error; a good file
    // gives a series and a broken one none at all.
    void corpus_is_judged_as_its_table_says_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error");
        const QJsonArray cases = QJsonDocument::fromJson(read_all(corpus("cases.json"))).array();
        QVERIFY(cases.size() > 10);
        for (const QJsonValue& c : cases) {
            const QString file = c.toObject().value("file").toString();
            QTest::newRow(qPrintable(file)) << file << c.toObject().value("error").toString();
        }
    }
    void corpus_is_judged_as_its_table_says() {
        QFETCH(QString, file);
        QFETCH(QString, error);
        const SeriesLoader::Result r = SeriesLoader::load_file(corpus(file));
        if (error.isEmpty()) {
            QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join(u'\n')));
            QVERIFY(r.series);
            return;
        }
        QVERIFY(!r.series);
        QVERIFY(!r.errors.isEmpty());
        QVERIFY2(r.errors.first().startsWith(error), qPrintable(r.errors.first()));
    }

    // The history: QMR's three records newest first with their eight fields and its totals;
    // HTW's same records without totals; an engineer's file with texts shows them, and a code
    // without one reads "код N".
    void history_is_described() {
        const std::optional<SeriesHistory>& qmr = qmr_series().history;
        QVERIFY(qmr);
        QCOMPARE(qmr->faults.size(), 3);
        QCOMPARE(qmr->faults.first().code, "P916");
        QCOMPARE(qmr->faults.last().context.last(), "P944");
        QCOMPARE(qmr->fields.size(), 8);
        QCOMPARE(qmr->fields.at(qmr->field_of(HistoryRole::PowerOnTime)).unit, "ч");
        QCOMPARE(qmr->power_on_time->code, "P713");
        QCOMPARE(qmr->energy->unit, QString());
        QCOMPARE(qmr->fault_text(10), "код 10");
        const auto htw = SeriesCatalog::shipped("htw");
        QVERIFY(htw->history);
        QCOMPARE(htw->history->faults, qmr->faults);
        QVERIFY(!htw->history->has_totals());
        const SeriesLoader::Result own = SeriesLoader::load_file(corpus("good_history_texts.json"));
        QVERIFY(own.series && own.series->history);
        QCOMPARE(own.series->history->fault_text(2), "Перегрузка по току");
        QCOMPARE(own.series->history->fault_text(5), "код 5");
        QVERIFY(!SeriesLoader::load_file(corpus("good_minimal.json")).series->history);
    }

    // A file with many faults lists every one of them, each on its own line.
    void every_error_is_listed() {
        QByteArray text = read_all(corpus("good_minimal.json"));
        text.replace("\"code\": \"P002\"", "\"code\": \"P001\"");
        text.replace("\"max_ref\": \"P001\"", "\"max_ref\": \"P077\"");
        text.replace("\"title\": \"Серия", "\"titel\": \"Серия");
        const SeriesLoader::Result r = SeriesLoader::load(text, "/somewhere/mine.json");
        QVERIFY(!r.series);
        QCOMPARE(r.errors,
                 QStringList({"mine.json:5: неизвестный ключ «titel»",
                              "mine.json:1: нет ключа «title»",
                              "mine.json:13: P001: код повторяется (впервые в строке 12)",
                              "mine.json:13: P001: «max_ref» ссылается на неизвестный код P077"}));
    }

    // The engineer's own folder: a file with a shipped series' name replaces it, a new one is
    // added, a broken one is listed with its errors and not offered.
    void catalog_takes_the_engineers_files() {
        QTemporaryDir user;
        QVERIFY(user.isValid());
        QByteArray own = read_all(SeriesCatalog::shipped_dir() + "/htw.json");
        own.replace("\"revision\": 1", "\"revision\": 7");
        write_all(user.filePath("my-htw.json"), own);
        write_all(user.filePath("mini.json"), read_all(corpus("good_minimal.json")));
        write_all(user.filePath("broken.json"), read_all(corpus("bad_unknown_ref.json")));
        const QList<SeriesCatalog::Entry> entries =
            SeriesCatalog::scan(SeriesCatalog::shipped_dir(), user.path());
        QStringList names;
        for (const auto& e : entries)
            names << e.name + (e.users ? "*" : "") + (e.series ? "" : "!");
        QCOMPARE(names, QStringList({"HTW*", "QMR", "broken*!", "MINI*"}));
        QCOMPARE(SeriesCatalog::find(entries, "htw")->revision, 7);
        QVERIFY(!SeriesCatalog::find(entries, "broken"));
        QVERIFY(entries.at(2).errors.first().startsWith("broken.json:13: P002:"));
    }

    // Whatever else is named *.json in the folder (a FIFO, a link to one, to nothing or round in
    // a circle, a folder) is listed with its reason and never opened: a FIFO would hold every
    // program at its start.
    void catalog_lists_what_is_no_file() {
        QTemporaryDir user;
        QVERIFY(user.isValid());
        const auto at = [&](const char* name) { return QFile::encodeName(user.filePath(name)); };
        QVERIFY(::mkfifo(at("fifo.json").constData(), 0600) == 0);
        QVERIFY(::symlink(at("fifo.json").constData(), at("link.json").constData()) == 0);
        QVERIFY(::symlink(at("none").constData(), at("dangling.json").constData()) == 0);
        QVERIFY(::symlink(at("loop.json").constData(), at("loop.json").constData()) == 0);
        QVERIFY(QDir(user.path()).mkdir("folder.json"));
        const QList<SeriesCatalog::Entry> entries = SeriesCatalog::scan({}, user.path());
        QStringList said;
        for (const auto& e : entries) {
            QVERIFY(!e.series);
            said << e.errors.join(u'|');
        }
        QCOMPARE(said, QStringList({
                           "dangling.json: ссылка ведёт в никуда или по кругу",
                           "fifo.json: это не обычный файл (канал или устройство), он не читается",
                           "folder.json: это папка, а не файл серии",
                           "link.json: это не обычный файл (канал или устройство), он не читается",
                           "loop.json: ссылка ведёт в никуда или по кругу",
                       }));
        // Loaded directly, a FIFO is refused at once as well.
        const SeriesLoader::Result fifo = SeriesLoader::load_file(user.filePath("link.json"));
        QVERIFY(!fifo.series);
        QVERIFY2(fifo.errors.value(0).contains("это не обычный файл"), qPrintable(fifo.errors.value(0)));
    }

    void keypad_values_read_and_print_back_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<bool>("is_signed");
        QTest::addColumn<int>("raw"); // -1: refused
        QTest::newRow("two decimals") << "50.00" << 2 << false << 5000;
        QTest::newRow("negative signed") << "-100.0" << 1 << true << 64536;
        QTest::newRow("integer") << "247" << 0 << false << 247;
        QTest::newRow("too few decimals") << "50.0" << 2 << false << -1;
        QTest::newRow("negative unsigned") << "-1" << 0 << false << -1;
        QTest::newRow("beyond 16 bits") << "6553.6" << 1 << false << -1;
        QTest::newRow("signed beyond") << "3276.8" << 1 << true << -1;
        QTest::newRow("blank") << " 5" << 0 << false << -1;
    }
    void keypad_values_read_and_print_back() {
        QFETCH(QString, text);
        QFETCH(int, decimals);
        QFETCH(bool, is_signed);
        QFETCH(int, raw);
        const auto got = raw_from_keypad(text, decimals, is_signed);
        QCOMPARE(got.has_value(), raw >= 0);
        if (got) {
            QCOMPARE(int(*got), raw);
            QCOMPARE(keypad_text(*got, decimals, is_signed), text);
        }
    }
};

QTEST_GUILESS_MAIN(tst_series)
#include "tst_series.moc"
