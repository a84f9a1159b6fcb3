// The pieces behind the watching windows: the exchange log and what the client records into it,
// the trend store and its CSV, the grid filter and the comparison with a configuration file.
#include "model/files/ConfigCompare.h"
#include "model/line/ParamExchange.h"
#include "model/base/ParamFilter.h"
#include "model/changes/QMR_data.h"
#include "model/files/TrendStore.h"
#include "sim/DriveSim.h"

#include <QBuffer>
#include <QDateTime>
#include <QtTest>

namespace {

// Qt Test cases that pin down the exchange log, what the Modbus client records into it against a
// simulated drive, the trend store and its CSV export, the parameter filter and the comparison
// with a configuration file. Each slot builds its own objects, so no state passes between tests
// except the default locale set in initTestCase; the CSV and comparison expectations depend on it
// for comma decimals and the date layout. entry_at makes a log entry that differs only by its
// time. write_csv renders a store into memory. The filter test is data-driven: its _data slot
// supplies rows, and the slot of the same name runs once per row.
ExchangeEntry entry_at(qint64 time_ms) {
    ExchangeEntry e;
    e.time_ms = time_ms;
    return e;
}

// Writing into an in-memory buffer lets the bytes be compared directly; on failure the error is
// only logged and whatever was written is still returned, so the test then fails on the comparison
// itself.
QByteArray write_csv(const TrendStore& store) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    if (!store.write_csv(buffer, &error))
        qWarning() << error;
    return buffer.data();
}

} // namespace

class tst_watch_core : public QObject {
    Q_OBJECT

private slots:
    // The Russian locale gives the comma decimals in the CSV, and it is what QLocale() passed to
    // compare_config formats with; the expected strings below rely on it.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian)); }

    void log_keeps_the_newest_entries_and_hands_out_only_new_ones() {
        // With capacity 3, five records leave entries 3, 4 and 5. since(n) returns entries whose
        // sequence is above n, so since(4) gives only the fifth, since(5) gives nothing, and
        // since(1) gives all three that remain.
        ExchangeLog log(3);
        QVERIFY(log.since(0).empty());
        for (int i = 1; i <= 5; ++i)
            log.record(entry_at(i));
        QCOMPARE(log.size(), 3u);
        const auto all = log.since(0);
        QCOMPARE(all.size(), 3u);
        QCOMPARE(all.front().sequence, 3u); // 1 and 2 were dropped
        QCOMPARE(all.back().time_ms, 5);
        QCOMPARE(log.since(4).size(), 1u);
        QVERIFY(log.since(5).empty());
        QCOMPARE(log.since(1).size(), 3u); // a reader that fell behind gets what is left

        // Clearing empties the log but keeps the sequence counter, so a reader still holding 5
        // sees the next record, numbered 6.
        log.clear();
        QVERIFY(log.since(0).empty());
        log.record(entry_at(6));
        QCOMPARE(log.since(5).size(), 1u); // numbers go on after a clear
        QCOMPARE(log.since(5).front().sequence, 6u);

        // The default capacity is 10000; after 10005 records with times 0 to 10004 the first five
        // are dropped, so the oldest kept has time 5.
        ExchangeLog full;
        QCOMPARE(full.capacity(), 10000u);
        for (int i = 0; i < 10005; ++i)
            full.record(entry_at(i));
        QCOMPARE(full.size(), 10000u);
        QCOMPARE(full.since(0).front().time_ms, 5);
    }

    void client_records_reads_writes_and_failures() {
        DriveSim sim(DriveSim::Options{});
        sim.start();
        ModbusClient client;
        client.Connect(panel_line_settings(sim.port(), 1, 57600, "Non", "1 стоп бит"));
        client.ReadHoldingRegisters(0xF011, 1); // before a log is given: nothing recorded

        client.set_exchange_log(std::make_shared<ExchangeLog>());
        sim.set_reg(0x1002, 5405);
        client.ReadHoldingRegisters(0x1002, 6);
        client.WriteSingleRegister(0xF011, 125);
        // Reconnecting with a 300 ms response time-out keeps the no-reply case short; the silent
        // entry's duration is later checked to be at least 250000 µs.
        LineSettings line = client.settings();
        line.response_timeout_ms = 300;
        client.Connect(line);
        // A drive that does not answer and a drive that answers with an exception both make the
        // call throw ModbusError, yet each exchange is still logged as a failed entry.
        sim.add_fault({DriveSim::FaultAction::NoReply, 0, -1, 0, true, 0, 0});
        QVERIFY_THROWS_EXCEPTION(ModbusError, client.ReadHoldingRegisters(0xF00A, 1));
        sim.add_fault({DriveSim::FaultAction::Exception, 6, -1, 0, true, 3, 0});
        QVERIFY_THROWS_EXCEPTION(ModbusError, client.WriteSingleRegister(0xF00F, 9999));
        // Not sent at all: no entry.
        QVERIFY_THROWS_EXCEPTION(ModbusError, client.ReadHoldingRegisters(0x10000, 1));

        // Four entries: the read, the write, the timed-out read and the rejected write. The read
        // made before a log was set and the read at 0x10000 leave nothing.
        const auto log = client.exchange_log()->since(0);
        QCOMPARE(log.size(), 4u);
        const ExchangeEntry& read = log[0];
        QCOMPARE(read.function, 3);
        QCOMPARE(read.address, 0x1002);
        QCOMPARE(read.count, 6);
        QCOMPARE(read.unit, 1);
        QVERIFY(read.ok);
        QCOMPARE(read.values.size(), 6u);
        QCOMPARE(read.values[0], 5405);
        // time_ms is wall-clock epoch milliseconds, so it is only checked to lie within a minute
        // of now.
        QVERIFY(qAbs(read.time_ms - QDateTime::currentMSecsSinceEpoch()) < 60000);
        QVERIFY(read.duration_us > 0);
        // Six registers from 0x1002 are shown as the range 0x1002-0x1007, followed by the values
        // read.
        const QString read_text = exchange_text(read);
        QVERIFY2(read_text.contains("3 чтение") && read_text.contains("0x1002-0x1007") &&
                     read_text.contains("= 5405 "),
                 qPrintable(read_text));

        const ExchangeEntry& write = log[1];
        QCOMPARE(write.function, 6);
        QCOMPARE(write.address, 0xF011);
        QCOMPARE(write.values, std::vector<quint16>{125});
        QVERIFY(write.ok);
        QVERIFY(exchange_text(write).contains("записано 125"));

        const ExchangeEntry& silent = log[2];
        QVERIFY(!silent.ok);
        QVERIFY(silent.values.empty());
        QVERIFY2(silent.error.contains("не ответил"), qPrintable(silent.error));
        QVERIFY(silent.duration_us >= 250000); // the time-out itself
        QVERIFY(exchange_text(silent).contains("ОШИБКА: ПЧ не ответил"));

        QVERIFY(!log[3].ok);
        QVERIFY(log[3].error.contains("код исключения 3"));
    }

    void trend_keeps_a_day_and_marks_gaps() {
        // Capacity 4. The two add_gap calls in a row collapse into one gap sample, so 1000, gap,
        // 2500 and 3000 fill it exactly.
        TrendStore store(4);
        const LiveValues v{3, 540.5f, 0, 0, 0, 0, 0};
        store.add(1000, v);
        store.add_gap(1500);
        store.add_gap(2000); // failed polls in a row make one gap
        store.add(2500, v);
        store.add(3000, v);
        QCOMPARE(store.samples().size(), 4u);
        QVERIFY(store.samples()[1].gap);
        QVERIFY(!store.samples()[2].gap);

        // Polling stopped for a while: the silence is a gap too.
        store.add(3000 + TrendStore::longest_interval_ms + 1, v);
        // A silence longer than longest_interval_ms adds a gap before the new sample. That makes
        // six entries, so the two oldest go, leaving 2500, 3000, gap, new.
        QCOMPARE(store.samples().size(), 4u); // bounded: the oldest went
        QVERIFY(store.samples()[2].gap);
        QCOMPARE(store.samples().back().time_ms, 3000 + TrendStore::longest_interval_ms + 1);
        store.add(5500, v); // within the interval: no gap
        QVERIFY(!store.samples()[store.samples().size() - 2].gap);

        // 86400 seconds times 2 samples a second.
        QCOMPARE(TrendStore().capacity(), 172800u); // a day at 2 Hz

        // The cursor reads the nearest reading, never a gap.
        TrendStore near;
        near.add(1000, v);
        near.add_gap(1500);
        near.add(4000, v);
        // reading_near picks the nearest non-gap sample within the window. 1400 is 400 from 1000
        // and 3500 is 500 from 4000, while 2500 is 1500 from both readings, so it gets null.
        QCOMPARE(near.reading_near(1400, 1000)->time_ms, 1000);
        QCOMPARE(near.reading_near(3500, 1000)->time_ms, 4000);
        QVERIFY(near.reading_near(2500, 1000) == nullptr);
        // first_at_or_after returns an index: 1500 matches the gap at index 1, and a time past the
        // end gives the size, 3.
        QCOMPARE(near.first_at_or_after(1500), 1u);
        QCOMPARE(near.first_at_or_after(9999), 3u);
    }

    void trend_csv_reads_in_a_russian_spreadsheet() {
        TrendStore store;
        // t0 is local time, so the first column prints it as written here; the second column is
        // seconds since the first sample.
        const qint64 t0 = QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30, 250)).toMSecsSinceEpoch();
        store.add(t0, {1, 540.5f, 220, 1.25f, 500, 12, 22.05f});
        store.add_gap(t0 + 500);
        store.add(t0 + 1000, {3, 0, 0, 0, 0, 0, 0});
        // Another drive: a new stretch, and each row names its drive.
        store.add(t0 + 1500, {3, 1, 0, 0, 0, 0, 0},
                  QStringLiteral("tcp://192.0.2.10:502, адрес 7"));
        // Each change of drive name puts an empty row with the same time ahead of the named row,
        // as it does for the gap.
        store.add(t0 + 2000, {3, 2, 0, 0, 0, 0, 0}, QStringLiteral("a;b\"c, адрес 1"));
        const QByteArray csv = write_csv(store);
        const QList<QByteArray> lines = csv.split('\n');
        // The output starts with the three-byte UTF-8 byte-order mark, which is skipped before
        // comparing the header.
        QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
        QCOMPARE(QString::fromUtf8(lines[0].mid(3)),
                 "Время;t, с;ПЧ;Статус ПЧ;Uзпт, В;Uвых, В;Iвых, А;Pвых, Вт;Mвых, %;fтек, Гц\r");
        // Fields are separated by semicolons. Samples added without a name leave the drive column
        // empty. Values print without trailing zeros (220, 1,25), while the elapsed time always
        // has three decimals.
        QCOMPARE(lines[1], "04.03.2026 10:20:30,250;0,000;;1;540,5;220;1,25;500;12;22,05\r");
        QCOMPARE(lines[2], "04.03.2026 10:20:30,750;0,500;;;;;;;;\r");
        QCOMPARE(lines[3], "04.03.2026 10:20:31,250;1,000;;3;0;0;0;0;0;0\r");
        QCOMPARE(lines[4], "04.03.2026 10:20:31,750;1,500;;;;;;;;\r");
        QCOMPARE(QString::fromUtf8(lines[5]),
                 "04.03.2026 10:20:31,750;1,500;tcp://192.0.2.10:502, адрес 7;3;1;0;0;0;0;0\r");
        QCOMPARE(QString::fromUtf8(lines[6]), "04.03.2026 10:20:32,250;2,000;;;;;;;;\r");
        // A name holding the separator or a quote is wrapped in quotes, with each inner quote
        // doubled.
        QCOMPARE(QString::fromUtf8(lines[7]),
                 "04.03.2026 10:20:32,250;2,000;\"a;b\"\"c, адрес 1\";3;2;0;0;0;0;0\r");
        // Rows end in CR LF, so splitting on LF leaves a CR on each row and an empty piece after
        // the last.
        QCOMPARE(lines.size(), 9); // the last line ends with CR LF too
        QVERIFY(lines[8].isEmpty());
        QCOMPARE(trend_drive_name(LineSettings{.port = QStringLiteral("/dev/ttyUSB0"), .unit = 7}),
                 "/dev/ttyUSB0, адрес 7");
    }

    void filter_matches_code_description_and_changed_data() {
        // Every row is checked against the same parameter, P017, whose record has factory value 0.
        // A row passes changed_only only when device differs from 0 and kind is not read-only, and
        // any search must match as well.
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("changed_only");
        QTest::addColumn<quint16>("device");
        QTest::addColumn<quint16>("kind");
        QTest::addColumn<bool>("passes");
        // P017 "Время разгона 1, с", factory 0.
        QTest::newRow("no filter") << "" << false << quint16(0) << quint16(KindUnsigned) << true;
        QTest::newRow("code") << "P017" << false << quint16(0) << quint16(KindUnsigned) << true;
        QTest::newRow("part of a code, lower case")
            << "p01" << false << quint16(0) << quint16(KindUnsigned) << true;
        QTest::newRow("description, other case")
            << "РАЗГОНА" << false << quint16(0) << quint16(KindUnsigned) << true;
        QTest::newRow("blanks around")
            << "  разгон " << false << quint16(0) << quint16(KindUnsigned) << true;
        QTest::newRow("no match") << "торможение" << false << quint16(0) << quint16(KindUnsigned)
                                  << false;
        QTest::newRow("changed") << "" << true << quint16(100) << quint16(KindUnsigned) << true;
        QTest::newRow("factory value")
            << "" << true << quint16(0) << quint16(KindUnsigned) << false;
        QTest::newRow("changed, read-only is never changed")
            << "" << true << quint16(100) << quint16(KindReadOnly) << false;
        QTest::newRow("changed and found")
            << "разгон" << true << quint16(100) << quint16(KindUnsigned) << true;
        QTest::newRow("changed, not found")
            << "P018" << true << quint16(100) << quint16(KindUnsigned) << false;
    }
    void filter_matches_code_description_and_changed() {
        QFETCH(QString, search);
        QFETCH(bool, changed_only);
        QFETCH(quint16, device);
        QFETCH(quint16, kind);
        QFETCH(bool, passes);
        // Only device and kind vary between rows. The rows show the search is trimmed and
        // case-insensitive, and that it matches part of the code or of the description.
        ParamRecord rec{0xF011, device, 1, 555, kind, 0, 0, 65000};
        QCOMPARE(filter_passes({search, changed_only}, "P017", "Время разгона 1, с", rec), passes);
    }

    void compare_lists_what_differs_as_the_grid_shows_it() {
        QMR_data model;
        // Each device and edited value is set to the factory value, or to 0 for read-only
        // parameters, so only the values set below differ.
        for (auto& [code, rec] : model.param_QMR)
            rec.device_value = rec.edited_value = rec.kind == KindReadOnly ? 0 : rec.factory_value;
        model.return_dict_array("P017").device_value = 100;
        model.return_dict_array("P414").device_value = 65535; // -0,1
        model.write_param_file("P018", 777); // an edit: not what the comparison looks at
        // This copy is compared at the end to show compare_config leaves the model untouched.
        const OrderedMap<ParamRecord> before = model.param_QMR;

        QBuffer file;
        file.setData("P017,61457,125\r\n"    // differs
                     "P018,61458,0\r\n"      // equals the drive's value
                     "P414,62478,64536\r\n"  // differs: -100,0 (signed)
                     "P015,61455,999\r\n"    // above its limit: bad
                     "PD00,64768,x\r\n"      // not a number: bad
                     "P000,61440,5\r\n"      // read-only: skipped
                     "p016,61456,1\r\n"      // unknown code: bad
                     "P010,61450,6000\r\n"   // 60,00 Hz: differs
                     "P008,61448,5500\r\n"); // 55,00 Hz: within the table's limits
        file.open(QIODevice::ReadOnly);
        // Both sides are formatted as the grid shows them, scaled and in the given locale. For
        // example, the file's 125 becomes 12,5, and the device's 65535, read as signed, becomes
        // -0,1.
        const ConfigComparison result = compare_config(file, model.param_QMR, model.param_dis,
                                                       model.return_name_param(), QLocale());

        // In display order (the code list puts P008 before P010); equal, bad, skipped and
        // missing parameters are not listed.
        std::vector<ConfigDifference> expected{
            {"P008", model.return_dict_dis("P008"), "50,00", "55,00"},
            {"P010", model.return_dict_dis("P010"), "50,00", "60,00"},
            {"P017", "Время разгона 1, с", "10,0", "12,5"},
            {"P414", model.return_dict_dis("P414"), "-0,1", "-100,0"}};
        // Printing the actual rows before the assertions makes a mismatch readable in the test
        // log.
        if (result.differences != expected) {
            for (const auto& d : result.differences)
                qWarning() << d.code << d.drive_text << d.file_text;
        }
        QCOMPARE(result.differences.size(), expected.size());
        QVERIFY(result.differences == expected);
        QCOMPARE(result.import.bad_lines, QList<qint64>({4, 5, 7}));
        QCOMPARE(result.import.bad_count, 3);
        QVERIFY(!result.import.read_error);
        for (const auto& [code, rec] : model.param_QMR)
            QVERIFY2(rec == before.at(code), qPrintable(code)); // nothing changed
    }

    void compare_of_a_huge_junk_file_keeps_only_the_first_bad_lines() {
        QMR_data model;
        QByteArray junk;
        for (int i = 0; i < 50000; ++i)
            junk += "nonsense line\n";
        QBuffer file(&junk);
        file.open(QIODevice::ReadOnly);
        const ConfigComparison result = compare_config(file, model.param_QMR, model.param_dis,
                                                       model.return_name_param(), QLocale());
        QVERIFY(result.differences.empty());
        QCOMPARE(result.import.bad_count, 50000);
        // All 50000 lines are counted as bad, but the list of their numbers stops at
        // summary_lines_listed entries.
        QCOMPARE(result.import.bad_lines.size(), summary_lines_listed);
    }
};

QTEST_MAIN(tst_watch_core)
#include "tst_watch_core.moc"
