// "Установка": the plant's window over an inventory of a simulated serial line and a simulated
// gateway, driven offscreen, and the main window connecting to a drive picked there.
#include "app/PlantWindow.h"
#include "app/Start_window.h"
#include "sim/DriveSim.h"
#include "tests/TestFiles.h"
#include "tests/WindowFixture.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

class tst_plant_window : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<DriveSim> serial;  // drives 1 and 2 at 19200 8E1
    std::unique_ptr<DriveSim> gateway; // drive 1 behind Modbus TCP
    Prompts prompts;
    QStringList messages;

    QString inventory(const QString& name, int gateway_address = 1) {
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
        QDir().mkpath(dir.filePath(name));
        const QString path = dir.filePath(name + QStringLiteral("/plant.json"));
        write_all(path, text);
        return path;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        DriveSim::Options options;
        options.line = {19200, 'E', 1};
        options.more_addresses = {2};
        serial = std::make_unique<DriveSim>(options);
        serial->start();
        options.more_addresses = {};
        options.transport = DriveSim::Transport::ModbusTcp;
        gateway = std::make_unique<DriveSim>(options);
        gateway->start();
        prompts.message = [this](const QString& text, const QString& detail) {
            messages << text + u'\n' + detail;
        };
    }
    void init() { messages.clear(); }

    void backs_up_every_drive_with_a_bar_per_line() {
        PlantWindow window(prompts);
        QVERIFY(window.open_inventory(inventory(QStringLiteral("all"))));
        QCOMPARE(window.table->rowCount(), 3);
        QCOMPARE(window.table->item(2, PlantWindow::Tag)->text(), QStringLiteral("Вент-1"));
        QCOMPARE(window.table->item(0, PlantWindow::LastBackup)->text(), QStringLiteral("нет"));
        QCOMPARE(window.line_bars.size(), std::size_t(2));
        window.show();

        window.backup_button->click();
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
            QVERIFY(window.table->item(row, PlantWindow::LastBackup)->text().contains(u'.'));
        }
        save_picture(&window, QStringLiteral("plant_window.png"));

        // The inventory opened again shows the last backup of each drive.
        PlantWindow again(prompts);
        QVERIFY(again.open_inventory(window.inventory_path()));
        QCOMPARE(again.table->item(1, PlantWindow::LastBackup)->text(),
                 window.table->item(1, PlantWindow::LastBackup)->text());
    }

    void lists_a_drive_that_does_not_answer() {
        PlantWindow window(prompts);
        QVERIFY(window.open_inventory(inventory(QStringLiteral("absent"), 9)));
        window.backup_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.running(), 60000);
        QVERIFY(window.summary->text().startsWith(QStringLiteral("Прочитано ПЧ: 2 из 3.")));
        QVERIFY(window.table->item(2, PlantWindow::Result)->text().startsWith(
            QStringLiteral("ошибка: ПЧ не ответил")));
    }

    void cancel_stops_every_line() {
        PlantWindow window(prompts);
        QVERIFY(window.open_inventory(inventory(QStringLiteral("cancel"))));
        window.backup_button->click();
        window.cancel_button->click();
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
        QVERIFY(window.open_inventory(good));
        const QString bad = dir.filePath(QStringLiteral("bad.json"));
        write_all(bad, "{\"format\": 1, \"lines\": [{\"name\": \"l\", \"port\": \"tcp://127.0.0.1:1\", "
                       "\"drives\": [{\"tag\": \"A\", \"address\": 1, \"series\": \"XYZ\"}, "
                       "{\"tag\": \"A\", \"address\": 2, \"series\": \"QMR\"}]}]}");
        QVERIFY(!window.open_inventory(bad));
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
        w.prompts.open_file_name = [this](const QString&) { return inventory(QStringLiteral("main")); };
        confirm_device_dialog_soon(w);
        w.Start_window_Load();
        w.plant_item->trigger();
        QVERIFY(w.plant_win && w.plant_win->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(w.plant_win));
        w.plant_win->open_button->click();
        QCOMPARE(w.plant_win->table->rowCount(), 3);

        // Насос-2: the serial line at 19200 8E1, address 2.
        emit w.plant_win->table->cellDoubleClicked(1, PlantWindow::Line);
        QTRY_VERIFY2_WITH_TIMEOUT(w.connected() && !w.line_busy(), qPrintable(messages.join(u'\n')), 60000);
        QCOMPARE(w.session.line().port, serial->port());
        QCOMPARE(w.session.line().baud, 19200);
        QCOMPARE(w.session.line().parity, SerialParity::Even);
        QCOMPARE(w.session.line().unit, 2);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(u'\n')));
    }
};

QTEST_MAIN(tst_plant_window)
#include "tst_plant_window.moc"
