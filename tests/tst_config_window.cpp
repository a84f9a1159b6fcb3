// Saving and loading the configuration file from the main window, with a drive connected.
#include "app/ParamGrid.h"
#include "app/Start_window.h"
#include "dialogs/Select_device.h"
#include "sim/DriveSim.h"
#include "tests/TestFiles.h"
#include "tests/WindowFixture.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Makes every write past `bytes` fail with EFBIG, as a full disk would, until destroyed.
class FileSizeLimit {
public:
    // Only the soft limit is lowered and the hard one is kept, so the destructor may raise it
    // back. SIGXFSZ is ignored before the limit drops, because its default action ends the
    // process; ignored, the write that crosses the limit fails with EFBIG instead.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is restored before the handler, so no write can cross the lowered limit while
    // SIGXFSZ has its default action again.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    // Both the soft and hard limits as found, restored whole.
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

} // namespace

// Each slot runs between init and cleanup with a fresh simulated drive and a fresh connected
// window. The window's file dialogs are replaced by lambdas that log their filter into dialogs and
// return chosen_file.
class tst_config_window : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;
    std::unique_ptr<Start_window> w;
    // One directory serves every slot and earlier files stay in it, so each test writes under its
    // own file name.
    QTemporaryDir dir;
    // Filled by capture_messages and the prompt lambdas, and emptied in init so each test sees
    // only its own boxes.
    QStringList messages;
    QStringList details;
    QStringList dialogs;
    QString chosen_file;

    // Gives the file's place in the shared temporary directory.
    QString path(const QString& name) const { return dir.filePath(name); }

    // chosen_file must be set before the click, because the click handler asks the stubbed open
    // prompt, which returns it.
    void import_file(const QString& file) {
        chosen_file = file;
        w->but_read_csv_Click();
    }

    void export_file(const QString& file) {
        chosen_file = file;
        w->but_write_config_Click();
    }

private slots:
    void initTestCase() {
        // The Russian locale gives decimal commas, as in the expected "8,0" and "16,1".
        QLocale::setDefault(QLocale(QLocale::Russian));
        QVERIFY(dir.isValid());
    }

    // The registers are set before the window connects, so the first full read already sees them.
    // The prompts and the device dialog are armed before Start_window_Load and the connect click.
    void init() {
        messages.clear();
        details.clear();
        dialogs.clear();
        sim = std::make_unique<DriveSim>(DriveSim::Options{});
        sim->start();
        sim->set_reg(0xF40E, 65535); // P414 (signed, one decimal) holds -0,1
        // P322 and P904 leave the factory below their lower limit; a tuned drive holds more.
        sim->set_reg(0xF316, 3800);
        sim->set_reg(0xF904, 3800);
        // The factory emergency frequency, 100,0 Hz, lies above the 50,00 Hz maximum.
        sim->set_reg(0xF937, 500); // P955
        w = std::make_unique<Start_window>();
        w->list_ports = [this] { return QStringList{sim->port()}; };
        capture_messages(*w, messages, &details);
        w->prompts.save_file_name = [this](const QString& filter, const QString& proposed) {
            dialogs << filter + " " + proposed;
            return chosen_file;
        };
        w->prompts.open_file_name = [this](const QString& filter) {
            dialogs << filter;
            return chosen_file;
        };
        confirm_device_dialog_soon(*w);
        w->Start_window_Load();
        w->btnConnect->click();
        // Reading every parameter can take a while, so the wait allows up to 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(!w->line_busy(), 30000);
        QVERIFY(w->connected());
    }

    // The window goes first, while the drive it talks to still exists.
    void cleanup() {
        w.reset();
        sim.reset();
    }

    // The export is compared byte for byte with the stored file: one CRLF-ended line per
    // parameter, code first, then address, then the raw value.
    void export_matches_the_reference_file() {
        export_file(path("reference.csv"));
        QVERIFY(messages.isEmpty());
        const QByteArray written = read_all(path("reference.csv"));
        const QByteArray reference = read_all(QFINDTESTDATA("data/qmr_sim_export.csv"));
        if (written != reference) // kept beside the test binary to compare by eye
            write_all("qmr_sim_export.actual.csv", written);
        QCOMPARE(written, reference);
        QVERIFY(written.startsWith("P000,61440,"));
        QVERIFY(written.contains("\r\nP010,61450,5000\r\n"));
        QVERIFY(written.contains("\r\nP414,62478,65535\r\n")); // -1 raw as unsigned
        QVERIFY(written.endsWith("\r\nPD06,64774,0\r\n"));
        // 304 parameters, one CRLF each, the last one included.
        QCOMPARE(written.count("\r\n"), 304);
        // Saving asks once, with the filter and the proposed name QMR_param.
        QCOMPARE(dialogs, QStringList({"csv file|*.csv QMR_param"}));
    }

    // Export writes the drive's values, not the edits: P017's local 1234 leaves the file as 100.
    // Importing that file sets every edit back to the drive's value, so no parameter differs.
    void export_then_import_changes_nothing() {
        w->inverter.write_param_file("P017", 1234); // an edit not yet written to the drive
        export_file(path("roundtrip.csv"));
        QVERIFY(
            read_all(path("roundtrip.csv")).contains("P017,61457,100\r\n")); // the drive's value
        import_file(path("roundtrip.csv"));
        QCOMPARE(dialogs.last(), "csv file|*.csv");
        QCOMPARE(
            messages,
            QStringList({"Количествно отличных параметров: 0. Некорректных строк в файле: 0"}));
        // Read-only parameters are skipped here, since import never sets them.
        for (const auto& [code, rec] : w->inverter.param_QMR)
            if (rec.kind != KindReadOnly)
                QCOMPARE(rec.edited_value, rec.device_value);
        QCOMPARE(w->inverter.return_dict_array("P414").edited_value, 65535);
    }

    // Each bad line in the box's details with why it was left out.
    void bad_lines_are_listed_by_number() {
        write_all(path("bad.csv"), "Код,Адрес,Значение\r\n"     // 1 header
                                   "\r\n"                       // 2 empty
                                   "p015,61455,80\r\n"          // 3 lower-case code
                                   "P015,61455\r\n"             // 4 two fields
                                   "P015,61455,65536\r\n"       // 5 above 65535
                                   "P015,61455,-1\r\n"          // 6 negative
                                   "P707,63239,abc\r\n"         // 7 read-only, not a number
                                   "P707,63239,12\r\n"          // read-only: skipped silently
                                   "P015,61455,80,whatever\r\n" // fourth field ignored
                                   "P016,61456,1\r\n"           // differs from the drive's 0
                                   "P016,61456,0\r\n"           // the same code again
                                   "P015,61455,161\n");         // 12 above the upper limit
        import_file(path("bad.csv"));
        // A code set twice with different values takes neither: both lines are bad lines.
        QCOMPARE(messages, QStringList({"Количествно отличных параметров: 0. Некорректных строк в "
                                        "файле: 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12"}));
        QCOMPARE(details.first(),
                 "строка 1: неизвестный код «Код»\n"
                 "строка 2: пустая строка\n"
                 "строка 3: неизвестный код «p015»\n"
                 "строка 4: не хватает полей: нужны код, регистр и значение\n"
                 "строка 5: значение не число от 0 до 65535\n"
                 "строка 6: значение не число от 0 до 65535\n"
                 "строка 7: значение не число от 0 до 65535\n"
                 "строка 9: P015 задан разными значениями: в строке 9 — 8,0, в строке 12 — 16,1; "
                 "не взято ни одно\n"
                 "строка 10: P016 задан разными значениями: в строке 10 — 1, в строке 11 — 0; "
                 "не взято ни одно\n"
                 "строка 11: P016 задан разными значениями: в строке 10 — 1, в строке 11 — 0; "
                 "не взято ни одно\n"
                 "строка 12: P015 задан разными значениями: в строке 9 — 8,0, в строке 12 — 16,1; "
                 "не взято ни одно");
        // Where both lines of a code are refused, the edit stays at the drive's value.
        for (const char* code : {"P015", "P016"}) {
            const ParamRecord& rec = w->inverter.return_dict_array(code);
            QCOMPARE(rec.edited_value, rec.device_value);
        }
    }

    // P010 at 4000 makes P008's maximum 4000 after change_anothe_param. During import the table's
    // own limits apply, so P008 4500 is taken. After the import, P010's 6000 becomes P008's
    // maximum.
    void limits_are_the_tables_during_import_and_derived_after() {
        w->inverter.write_param_file("P010", 4000); // P008's upper limit follows: 40,00 Hz
        w->inverter.change_anothe_param();
        write_all(path("limits.csv"), "P008,61448,4500\r\nP010,61450,6000\r\n");
        import_file(path("limits.csv"));
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].endsWith("Некорректных строк в файле: 0"));
        QCOMPARE(w->inverter.return_dict_array("P008").edited_value, 4500);
        QCOMPARE(w->inverter.return_dict_array("P008").max_value, 6000);
    }

    // An empty file is no read error: it reports zero differing parameters and zero bad lines.
    void empty_file_and_cancelled_dialog() {
        write_all(path("empty.csv"), "");
        import_file(path("empty.csv"));
        QCOMPARE(
            messages,
            QStringList({"Количествно отличных параметров: 0. Некорректных строк в файле: 0"}));

        messages.clear();
        w->inverter.write_param_file("P010", 4000);
        // P008's limits are disturbed first, to show that a cancelled import still rebuilds them.
        w->inverter.cgange_max_min(0, 1, "P008");
        import_file(QString()); // cancelled
        QVERIFY(messages.isEmpty());
        QCOMPARE(w->inverter.return_dict_array("P008").max_value, 4000); // restored, then derived
        QCOMPARE(w->inverter.return_dict_array("P008").min_value, 0);
    }

    // Bytes that are not text precede one valid line. Only the start of the box is checked, and
    // the valid line must still be applied, setting P015 to 90.
    void junk_file_is_reported_not_fatal() {
        QByteArray junk;
        for (int i = 0; i < 5000; ++i)
            junk += char(i * 7919 % 256);
        junk += "\nP015,61455,90\n";
        write_all(path("junk.bin"), junk);
        import_file(path("junk.bin"));
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].startsWith(
            "Количествно отличных параметров: 1. Некорректных строк в файле: 1"));
        QCOMPARE(w->inverter.return_dict_array("P015").edited_value, 90);
    }

    // A file that cannot be opened gives only the read error, with no counts.
    void unreadable_file_gives_a_read_error() {
        import_file(path("no-such-file.csv"));
        QCOMPARE(messages, QStringList({"Ошибка чтения файла"}));
    }

    // The older, longer file must be replaced whole, with no 'x' left past the new end.
    void export_replaces_a_longer_file_whole() {
        write_all(path("long.csv"), QByteArray(100000, 'x'));
        export_file(path("long.csv"));
        const QByteArray written = read_all(path("long.csv"));
        QVERIFY(!written.contains('x'));
        QCOMPARE(written.count("\r\n"), 304);
    }

    void failed_export_keeps_the_old_file() {
        const QByteArray old = "P010,61450,4000\r\n";
        write_all(path("backup.csv"), old);
        {
            // 64 bytes is less than the 304-line export, so the write fails partway. The block
            // lifts the limit again before the checks read files.
            FileSizeLimit full_disk(64);
            export_file(path("backup.csv"));
        }
        QCOMPARE(messages, QStringList({"Ошибка записи файла"}));
        QVERIFY(!details.first().isEmpty());
        QCOMPARE(read_all(path("backup.csv")), old);
        // Apart from backup.csv, no other file with "backup" in its name may remain.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).filter("backup"),
                 QStringList({"backup.csv"}));

        messages.clear();
        // A path whose directory is missing also gives the write error.
        export_file(path("no-such-dir/QMR_param.csv"));
        QCOMPARE(messages, QStringList({"Ошибка записи файла"}));
    }
};

// QTEST_MAIN creates the application object that the widgets need.
QTEST_MAIN(tst_config_window)
#include "tst_config_window.moc"
