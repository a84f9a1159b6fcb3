// The series file as the one source of a drive's line: for QMR, HTW and a series whose
// communication parameters have other codes, registers and tables (tests/data), a write of
// speed, format and address and a factory reset against the simulator serving the same file
// leave drive and tool where the file says, and the list before the write says so too.
#include "app/Start_window.h"
#include "model/changes/WriteChanges.h"
#include "model/changes/WriteList.h"
#include "model/line/LineMove.h"
#include "model/line/ParamExchange.h"
#include "model/line/ParamSet.h"
#include "model/line/SeriesLine.h"
#include "model/series/SeriesCatalog.h"
#include "model/series/SeriesLoader.h"
#include "sim/DriveSim.h"
#include "tests/TestFiles.h"
#include "tests/WindowFixture.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString series_file(const QString& name) {
    if (name == u"other_comm.json")
        return QFINDTESTDATA("data/series/other_comm.json");
    return QDir(SeriesCatalog::shipped_dir()).filePath(name);
}

// Where the file itself says a value of the speed or format parameter puts the line, read from
// its JSON apart from the loader.
struct FileLine {
    int baud = 0;
    char parity = 'N';
    int stop_bits = 1;
};
FileLine line_in_file(const QString& path, int speed, int format) {
    const QJsonObject comm =
        QJsonDocument::fromJson(read_all(path)).object().value("communication").toObject();
    const QJsonObject f = comm["format"]["formats"].toArray().at(format).toObject();
    const QString parity = f["parity"].toString();
    return {comm["speed"]["bauds"].toArray().at(speed).toInt(),
            parity == u"even" ? 'E' : parity == u"odd" ? 'O' : 'N', f["stop_bits"].toInt()};
}

SerialParity parity_of(char letter) {
    return letter == 'E' ? SerialParity::Even : letter == 'O' ? SerialParity::Odd : SerialParity::None;
}

SimLine sim_line(const LineSettings& line) {
    return {line.baud, parity_letter(line.parity), line.stop_bit_count()};
}

} // namespace

class tst_series_line : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian)); }

    void write_and_reset_follow_the_file_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("speed");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("address");
        QTest::newRow("QMR") << "qmr.json" << 6 << 1 << 5;
        QTest::newRow("HTW") << "htw.json" << 7 << 2 << 6;
        QTest::newRow("other codes, 8 = 115200") << "other_comm.json" << 8 << 3 << 9;
    }
    void write_and_reset_follow_the_file() {
        QFETCH(QString, file);
        QFETCH(int, speed);
        QFETCH(int, format);
        QFETCH(int, address);
        const SeriesLoader::Result loaded = SeriesLoader::load_file(series_file(file));
        QVERIFY2(loaded.series, qPrintable(loaded.errors.join(u'\n')));
        const DriveSeries& series = *loaded.series;
        const SeriesComm& comm = series.comm;

        // The drive fresh from the factory, at the line its file's factory values select.
        LineSettings factory;
        factory.response_timeout_ms = default_reply_timeout_ms;
        factory = factory_line_settings(comm, factory);
        DriveSim::Options options;
        options.series = loaded.series;
        options.line = sim_line(factory);
        options.address = factory.unit;
        DriveSim sim(options);
        sim.start();
        factory.port = sim.port();

        ModbusClient client;
        client.Connect(with_series_timing(factory, comm));
        OrderedMap<ParamRecord> records = series.records();
        read_all_params(records, client, Progress{});
        take_device_values(records);
        records.at(comm.speed_code).edited_value = quint16(speed);
        records.at(comm.format_code).edited_value = quint16(format);
        records.at(comm.address_code).edited_value = quint16(address);

        const FileLine wanted = line_in_file(series_file(file), speed, format);
        LineSettings after = client.settings();
        after.baud = wanted.baud;
        after.parity = parity_of(wanted.parity);
        after.stop_bits = wanted.stop_bits == 2 ? SerialStopBits::Two : SerialStopBits::One;
        after.unit = address;

        // The list before the write: the three last, each marked, with the file's meanings,
        // and the line the drive will answer at.
        const WriteStep step = WriteChanges::plan(records, client.settings());
        QCOMPARE(step.after, after);
        const WriteList list = write_list(step, records);
        QStringList comm_rows;
        for (const WriteListRow& row : list.rows)
            if (row.comm)
                comm_rows << row.code;
        QCOMPARE(comm_rows.size(), 3);
        QCOMPARE(codes_of(list).mid(codes_of(list).size() - 3), comm_rows);
        for (const QString& code : comm.codes())
            QVERIFY(comm_rows.contains(code));
        const auto row = std::find_if(list.rows.begin(), list.rows.end(),
                                      [&](const WriteListRow& r) { return r.code == comm.speed_code; });
        QCOMPARE(row->next, QStringLiteral("%1 (%2 бит/с)").arg(speed).arg(wanted.baud));
        QCOMPARE(list.line_after,
                 QStringLiteral("После записи ПЧ будет отвечать на %1.").arg(settings_text(after)));

        // The write: the drive goes where the file says, and the tool talks to it there.
        QStringList reports;
        WriteOutcome outcome;
        guarded_write(
            records, client, Progress{},
            [&](const QString& text, const QString& detail) { reports << text + ": " + detail; },
            nullptr, &outcome);
        QVERIFY2(reports.isEmpty(), qPrintable(reports.join(u'\n')));
        QCOMPARE(sim.line(), (SimLine{wanted.baud, wanted.parity, wanted.stop_bits}));
        QCOMPARE(sim.unit_address(), address);
        QCOMPARE(client.settings(), after);
        read_all_params(records, client, Progress{});
        for (const QString& code : comm.codes())
            QCOMPARE(records.at(code).device_value, records.at(code).edited_value);

        // The factory reset: back at the factory line of the file, and the tool with it.
        checked_reset(client, series.registers, comm, ResetIdentity{}, nullptr);
        QCOMPARE(sim.line(), options.line);
        QCOMPARE(sim.unit_address(), options.address);
        QCOMPARE(client.settings(), with_series_timing(factory, comm));
        read_all_params(records, client, Progress{});
        client.Disconnect();
    }

    // The window with a series whose communication parameters have other codes: its first
    // write goes through (no end of the program), the list says where the drive goes, and the
    // window follows it there; the panel offers the series' speeds.
    void the_window_writes_a_series_of_other_codes() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
        QVERIFY(QDir().mkpath(dir.filePath("series")));
        QVERIFY(QFile::copy(series_file("other_comm.json"), dir.filePath("series/other_comm.json")));
        const QList<SeriesCatalog::Entry> found =
            SeriesCatalog::scan(SeriesCatalog::shipped_dir(), dir.filePath("series"));
        const auto series = SeriesCatalog::find(found, "OTHERCOMM");
        QVERIFY(series);

        DriveSim::Options options;
        options.series = series;
        options.line = {19200, 'E', 1}; // the series' factory line
        options.address = 3;
        DriveSim sim(options);
        sim.start();
        qputenv("QMR_EXTRA_PORTS", sim.port().toUtf8());

        Start_window w;
        QStringList messages;
        capture_messages(w, messages);
        std::vector<WriteList> lists;
        answer_write_lists(w, &lists);
        w.prompts.confirm = [](const QString&) { return true; };
        confirm_device_dialog_soon(w);
        w.Start_window_Load();
        w.use_series(found, "OTHERCOMM");
        QVERIFY(w.cbBoud->findText("115200") >= 0);
        w.cbBoud->setCurrentText("19200");
        w.cbParity->setCurrentText("Even");
        w.cbStopbit->setCurrentText("1 стоп бит");
        w.idModbus->setValue(3);
        w.btnConnect->click();
        settle(w);
        QVERIFY2(w.connected(), qPrintable(messages.join(u'\n')));
        w.timer1.setInterval(std::chrono::hours(1));

        for (const auto& [code, text] : {std::pair{"C010", "8"}, {"C020", "1"}, {"C005", "7"}}) {
            const int row = w.grid_model().row_of(code);
            QVERIFY2(row >= 0, code);
            w.tab_chang_par_1(row, 3, text);
            w.dgRegister_CellValidated(row, 3);
        }
        w.bn_wtire_param->click();
        settle(w);
        QCOMPARE(lists.size(), std::size_t(1));
        QCOMPARE(codes_of(lists[0]), (QStringList{"C005", "C010", "C020"}));
        QCOMPARE(lists[0].line_after, "После записи ПЧ будет отвечать на 115200 бит/с, 8N1, адрес 7.");
        QCOMPARE(sim.line(), (SimLine{115200, 'N', 1}));
        QCOMPARE(sim.unit_address(), 7);
        QVERIFY2(w.connected(), qPrintable(messages.join(u'\n')));
        QCOMPARE(w.label_status->text(), "Записано параметров: 3, все прочитаны обратно верно");
        QCOMPARE(w.cbBoud->currentText(), "115200");
        QCOMPARE(w.idModbus->value(), 7);
    }
};

QTEST_MAIN(tst_series_line)
#include "tst_series_line.moc"
