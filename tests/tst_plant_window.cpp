// "Установка": the plant's window over an inventory of a simulated serial line and a simulated
// gateway, driven offscreen, and the main window connecting to a drive picked there.
#include "app/PlantWindow.h"
#include "app/Start_window.h"
#include "model/files/BackupStore.h"
#include "sim/DriveSim.h"
#include "tests/TestFiles.h"
#include "tests/WindowFixture.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

// The fixture starts two simulated drives once for the whole case and writes each inventory into
// its own subfolder of a temporary directory. messages collects whatever the window reports
// through prompts and is emptied before each test by init.
class tst_plant_window : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<DriveSim> serial;  // drives 1 and 2 at 19200 8E1
    std::unique_ptr<DriveSim> gateway; // drive 1 behind Modbus TCP
    // Each PlantWindow is given these prompts; initTestCase sets the message hook so that reports
    // land in messages instead of a dialog.
    Prompts prompts;
    QStringList messages;

    // Builds a two-line inventory. line1 is on the serial simulator's port with drives at
    // addresses 1 and 2, and line2 is on the gateway's port with one drive. Passing a
    // gateway_address the gateway does not serve, such as 9, gives a drive that never answers. The
    // file is written to name/plant.json and its path is returned.
    QString inventory(const QString& name, int gateway_address = 1) {
        // The simulators' port strings are spliced into the JSON as they are, so the text stays
        // valid only while those strings need no escaping.
        const QByteArray text =
            "{\"format\": 1, \"lines\": [\n"
            " {\"name\": \"line1\", \"port\": \"" + serial->port().toUtf8() +
            "\", \"baud\": 19200, \"format\": \"8E1\", \"timeout_ms\": 400, \"drives\": [\n"
            "  {\"tag\": \"Насос-1\", \"address\": 1, \"series\": \"QMR\"},\n"
            "  {\"tag\": \"Насос-2\", \"address\": 2, \"series\": \"QMR\"}]},\n"
            " {\"name\": \"line2\", \"port\": \"" + gateway->port().toUtf8() +
            "\", \"timeout_ms\": 400, \"drives\": [\n"
            "  {\"tag\": \"Вент-1\", \"address\": " + QByteArray::number(gateway_address) +
            ", \"series\": \"QMR\"}]}]}\n";
        // Creates the subfolder first so that plant.json has a directory to go into.
        QDir().mkpath(dir.filePath(name));
        const QString path = dir.filePath(name + QStringLiteral("/plant.json"));
        write_all(path, text);
        return path;
    }

    // Opens the inventory as the window does, off its thread: true when it is the one shown.
    static bool open(PlantWindow& window, const QString& path) {
        // The spy is attached before open_inventory so that an early emission is still recorded.
        QSignalSpy loaded(&window, &PlantWindow::inventory_loaded);
        window.open_inventory(path);
        // If the signal does not arrive within 30 s, the load counts as not shown.
        if (!loaded.wait(30000))
            return false;
        // The flag in the first emission tells whether the file was taken; a refused file still
        // emits, with false, and shows_the_errors_of_an_inventory relies on that.
        return loaded.first().first().toBool();
    }

private slots:
    // Both simulators are built from one Options value. The serial one runs at 19200 with even
    // parity and one stop bit and also answers address 2. The gateway keeps the same line settings
    // but serves Modbus TCP.
    void initTestCase() {
        QVERIFY(dir.isValid());
        DriveSim::Options options;
        options.line = {19200, 'E', 1};
        options.more_addresses = {2};
        serial = std::make_unique<DriveSim>(options);
        serial->start();
        // Cleared before the gateway is built, so that it serves only the default address.
        options.more_addresses = {};
        options.transport = DriveSim::Transport::ModbusTcp;
        gateway = std::make_unique<DriveSim>(options);
        gateway->start();
        // Text and detail are joined with a newline, which is why the error test matches a prefix
        // that ends in a newline.
        prompts.message = [this](const QString& text, const QString& detail) {
            messages << text + u'\n' + detail;
        };
    }
    void init() { messages.clear(); }

    void backs_up_every_drive_with_a_bar_per_line() {
        PlantWindow window(prompts);
        QVERIFY(open(window, inventory(QStringLiteral("all"))));
        QCOMPARE(window.table->rowCount(), 3);
        QCOMPARE(window.table->item(2, PlantWindow::Tag)->text(), QStringLiteral("Вент-1"));
        QCOMPARE(window.table->item(0, PlantWindow::LastBackup)->text(), QStringLiteral("нет"));
        QCOMPARE(window.line_bars.size(), std::size_t(2));
        window.show();

        window.backup_button->click();
        // These are checked straight after the click, with no event processing, so starting the
        // run and swapping the buttons happen synchronously.
        QVERIFY(window.running());
        QVERIFY(!window.backup_button->isEnabled());
        QVERIFY(window.cancel_button->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!window.running(), 60000);
        QVERIFY2(window.summary->text().startsWith(QStringLiteral("Прочитано ПЧ: 3 из 3. Снимок: ")),
                 qPrintable(window.summary->text()));
        QCOMPARE(window.line_bars[0]->value(), 2);
        QCOMPARE(window.line_bars[1]->value(), 1);
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(window.table->item(row, PlantWindow::Result)->text(), QStringLiteral("прочитан"));
            // A dot in the cell is taken as the sign that a backup date was filled in.
            QVERIFY(window.table->item(row, PlantWindow::LastBackup)->text().contains(u'.'));
        }
        save_picture(&window, QStringLiteral("plant_window.png"));

        // The inventory opened again shows the last backup of each drive.
        PlantWindow again(prompts);
        // A fresh window over the same inventory has to read the backups from disk, so its row 1
        // must match the first window's.
        QVERIFY(open(again, window.inventory_path()));
        QCOMPARE(again.table->item(1, PlantWindow::LastBackup)->text(),
                 window.table->item(1, PlantWindow::LastBackup)->text());
    }

    void lists_a_drive_that_does_not_answer() {
        PlantWindow window(prompts);
        // Address 9 does not exist behind the gateway. The two serial drives read and row 2 fails,
        // which gives 2 of 3.
        QVERIFY(open(window, inventory(QStringLiteral("absent"), 9)));
        window.backup_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.running(), 60000);
        QVERIFY(window.summary->text().startsWith(QStringLiteral("Прочитано ПЧ: 2 из 3.")));
        QVERIFY(window.table->item(2, PlantWindow::Result)->text().startsWith(
            QStringLiteral("ошибка: ПЧ не ответил")));
    }

    void cancel_stops_every_line() {
        PlantWindow window(prompts);
        QVERIFY(open(window, inventory(QStringLiteral("cancel"))));
        // Cancel is pressed before the event loop runs, so row 1, the second drive of line1, is
        // never asked.
        window.backup_button->click();
        window.cancel_button->click();
        // Cancel disables itself at once, while the run is still winding down.
        QVERIFY(!window.cancel_button->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!window.running(), 60000);
        QVERIFY2(window.summary->text().contains(QStringLiteral("(остановлено)")),
                 qPrintable(window.summary->text()));
        // Each line had asked at most its first drive; the rest were never asked.
        QVERIFY(window.table->item(1, PlantWindow::Result)->text().startsWith(
            QStringLiteral("не прочитан: остановлено")));
    }

    void shows_the_errors_of_an_inventory() {
        PlantWindow window(prompts);
        const QString good = inventory(QStringLiteral("good"));
        QVERIFY(open(window, good));
        const QString bad = dir.filePath(QStringLiteral("bad.json"));
        // The file has two faults: an unknown series XYZ and the tag A used twice on one line. The
        // port is never contacted because the file is refused before any run.
        write_all(bad, "{\"format\": 1, \"lines\": [{\"name\": \"l\", \"port\": \"tcp://127.0.0.1:1\", "
                       "\"drives\": [{\"tag\": \"A\", \"address\": 1, \"series\": \"XYZ\"}, "
                       "{\"tag\": \"A\", \"address\": 2, \"series\": \"QMR\"}]}]}");
        QVERIFY(!open(window, bad));
        // Both faults arrive in one message, so the inventory check collects every error instead
        // of stopping at the first.
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].startsWith(QStringLiteral("Инвентарь не открыт: в файле есть ошибки.\n")));
        QVERIFY(messages[0].contains(QStringLiteral("bad.json: линия «l», ПЧ «A»: неизвестная серия ПЧ «XYZ»")));
        QVERIFY(messages[0].contains(QStringLiteral("такое имя ПЧ уже есть")));
        // What was open stays.
        QCOMPARE(window.inventory_path(), good);
        QCOMPARE(window.table->rowCount(), 3);
    }

    void a_double_click_connects_the_main_window() {
        Start_window w;
        capture_messages(w, messages);
        // Answering the file prompt with a freshly written inventory lets open_button load it
        // without a real dialog.
        w.prompts.open_file_name = [this](const QString&) { return inventory(QStringLiteral("main")); };
        answer_write_lists(w);
        confirm_device_dialog_soon(w);
        w.Start_window_Load();
        w.plant_item->trigger();
        QVERIFY(w.plant_win && w.plant_win->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(w.plant_win));
        w.plant_win->open_button->click();
        // loading is already true right after the click, so the file is read asynchronously and
        // the row count has to be polled.
        QVERIFY(w.plant_win->loading());
        QTRY_COMPARE(w.plant_win->table->rowCount(), 3);

        // Насос-2: the serial line at 19200 8E1, address 2.
        emit w.plant_win->table->cellDoubleClicked(1, PlantWindow::Line);
        // The failure text is the collected messages, so a connection that fails explains itself.
        QTRY_VERIFY2_WITH_TIMEOUT(w.connected() && !w.line_busy(), qPrintable(messages.join(u'\n')), 60000);
        QCOMPARE(w.session.line().port, serial->port());
        QCOMPARE(w.session.line().baud, 19200);
        QCOMPARE(w.session.line().parity, SerialParity::Even);
        // unit is the drive's address from the inventory, 2.
        QCOMPARE(w.session.line().unit, 2);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(u'\n')));

        // A write to the drive keeps its backup under its tag.
        const int row = w.grid_model().row_of(QStringLiteral("P017"));
        // Edits column 3 of P017's row to 15,0, validates it and writes it. The simulator's
        // register 0xF011 (0xF000 + 0 × 0x100 + 17) must then hold 150.
        w.tab_chang_par_1(row, 3, QStringLiteral("15,0"));
        w.dgRegister_CellValidated(row, 3);
        w.bn_wtire_param->click();
        settle(w);
        QCOMPARE(serial->reg(0xF011, 1), quint16(150));
        // Backups are filed under the plant folder, then the drive's tag, with names of the form
        // tag_*.csv.
        const QString backups = BackupStore().dir() + QStringLiteral("/plant/Насос-2");
        QVERIFY2(QDir(backups).entryList({QStringLiteral("Насос-2_*.csv")}, QDir::Files).size() >= 1,
                 qPrintable(backups));
        // Puts a value back in the register because every test in the case shares the serial
        // simulator.
        serial->set_reg(0xF011, 100, 1);
    }

    // Closing the window stops the run; the window going mid-run leaves nothing behind that
    // reports to it, and the lines stop after their request in flight.
    void closed_or_destroyed_mid_backup() {
        DriveSim::Options options;
        // Each reply is delayed 150 ms, so the run is still under way when the window is closed or
        // destroyed.
        options.reply_delay_ms = 150;
        options.more_addresses = {2};
        DriveSim slow(options);
        slow.start();
        const QString path = dir.filePath(QStringLiteral("slow.json"));
        write_all(path, "{\"format\": 1, \"lines\": [{\"name\": \"slow\", \"port\": \"" +
                            slow.port().toUtf8() + "\", \"baud\": 57600, \"format\": \"8N1\", "
                            "\"drives\": [{\"tag\": \"A\", \"address\": 1, \"series\": \"QMR\"}, "
                            "{\"tag\": \"B\", \"address\": 2, \"series\": \"QMR\"}]}]}");
        {
            PlantWindow window(prompts);
            QVERIFY(open(window, path));
            window.show();
            window.backup_button->click();
            // Waits for the first request so that Escape lands in the middle of the run.
            QTRY_VERIFY(!slow.requests().empty());
            // Escape hides the window, and hiding alone must stop the run, as the stopped summary
            // then shows.
            QTest::keyClick(&window, Qt::Key_Escape);
            QVERIFY(!window.isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(!window.running(), 30000);
            QVERIFY(window.summary->text().contains(QStringLiteral("(остановлено)")));
        }
        int reports = 0;
        std::size_t sent = 0;
        {
            auto window = std::make_unique<PlantWindow>(prompts);
            QVERIFY(open(*window, path));
            // Counts inventory_loaded from here on. Neither the refused open nor anything after
            // destruction may emit it.
            connect(window.get(), &PlantWindow::inventory_loaded, this, [&] { ++reports; });
            window->backup_button->click();
            window->open_inventory(path); // refused while the run is under way
            // The count is restarted here, and the wait below makes sure the run is on the line
            // before the window goes.
            slow.clear_requests();
            QTRY_VERIFY(!slow.requests().empty());
            // sent records the requests seen at the moment the window is destroyed.
            window.reset();
            sent = slow.requests().size();
        }
        // The one request on the line as the window went may still reach the drive; a second
        // would need another turn of the run, which the window's end has stopped.
        QTest::qWait(1000);
        // Within one second at most one more request may reach the drive.
        QVERIFY2(slow.requests().size() <= sent + 1,
                 qPrintable(QString::number(slow.requests().size() - sent)));
        QCOMPARE(reports, 0);
        // Neither the refused open nor the destruction may prompt the user.
        QVERIFY(messages.isEmpty());
    }
};

QTEST_MAIN(tst_plant_window)
#include "tst_plant_window.moc"
