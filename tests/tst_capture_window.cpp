// "Быстрая запись" of the trend window against the simulated drive: what it draws is decimated
// to the plot, the trigger and the cursors read the recording, and it saves CSV and PNG.
#include "app/CapturePanel.h"
#include "app/TrendWindow.h"
#include "model/line/DriveSession.h"
#include "sim/DriveSim.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtCharts/QChart>
#include <QtTest>

// Each test gets a new simulated drive and a session already opened on it from init(); cleanup()
// drops both. The prompts stand in for dialogs: messages are collected, and the save dialog
// returns chosen_file.
class tst_capture_window : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;
    std::unique_ptr<DriveSession> session;
    Prompts prompts;
    QStringList messages;
    QString chosen_file;

private slots:
    // Russian number formatting (decimal comma) is what the cursor and state-label checks expect,
    // such as "-100,0 мс".
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian)); }

    void init() {
        sim = std::make_unique<DriveSim>(DriveSim::Options{});
        sim->start();
        session = std::make_unique<DriveSession>();
        LineSettings line;
        line.port = sim->port();
        line.baud = 57600;
        line.parity = SerialParity::None;
        line.response_timeout_ms = 300;
        bool opened = false;
        // The callback sets a local by reference, so the wait below must finish before init()
        // returns.
        session->open(line, nullptr, [&](JobResult r) { opened = r.done(); });
        QTRY_VERIFY_WITH_TIMEOUT(opened, 20000);
        // Cleared before every test, so needs_a_connected_drive can count exactly one message.
        messages.clear();
        prompts.message = [this](const QString& text, const QString&) { messages << text; };
        // The test sets chosen_file before each save_Click, first to a .csv and then to a .png,
        // and then checks what lands at that path.
        prompts.save_file_name = [this](const QString&, const QString&) { return chosen_file; };
    }
    void cleanup() {
        // The session goes first, while the simulated port it is connected to still exists.
        session.reset();
        sim.reset();
    }

    void capture_draws_decimated_and_saves() {
        TrendWindow window(prompts);
        CapturePanel* panel = window.capture;
        panel->attach(session.get());
        window.resize(1000, 600);
        window.show();
        window.modes->setCurrentWidget(panel);
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        panel->trigger_kind->setCurrentIndex(panel->trigger_kind->findText("Вручную"));
        panel->pre->setValue(0.5);
        panel->post->setValue(1);
        // Starting must leave only Stop usable until the capture ends by itself.
        panel->start_Click();
        QVERIFY(panel->running());
        QVERIFY(!panel->start_button->isEnabled() && panel->stop_button->isEnabled());
        // Armed: the values scroll before the trigger; Enter fires it.
        QTRY_VERIFY_WITH_TIMEOUT(panel->state_label->text().startsWith("Ждёт пуска"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(panel->points_drawn() > 0, 20000);
        QTest::keyClick(&window, Qt::Key_Return);
        // After the trigger, the capture keeps recording its post-trigger part and then stops
        // without any further input.
        QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 30000);
        QVERIFY2(panel->state_label->text().startsWith("Записано полностью"),
                 qPrintable(panel->state_label->text()));
        QVERIFY(panel->state_label->text().contains("возможных при 57600 бит/с"));

        // Far more samples than the plot is wide, and no more than two points a column drawn.
        const CaptureShot& shot = *panel->recording();
        QVERIFY(shot.triggered && shot.complete);
        // One column per whole pixel of the plot area plus one: a plot 800.4 px wide gives 801
        // columns and a limit of 3204 points. The second factor of two matches the two value
        // columns the CSV carries.
        const qsizetype columns = qsizetype(panel->chart->plotArea().width()) + 1;
        QVERIFY2(panel->points_drawn() <= 2 * 2 * columns,
                 qPrintable(QString::number(panel->points_drawn())));
        // The lower bound keeps an empty plot from passing the limit above.
        QVERIFY(panel->points_drawn() > 10);

        // Cursors: the value at each and the time between them.
        panel->place_cursor(-100, false);
        // A sits before the trigger and B after it, so Δt is 250 − (−100) = 350 ms.
        panel->place_cursor(250, true);
        const QString text = panel->cursor_label->text();
        QVERIFY2(text.contains("A: -100,0 мс") && text.contains("B: 250,0 мс"), qPrintable(text));
        QVERIFY(text.contains("Iвых, А: 0") && text.contains("fтек, Гц: "));
        QVERIFY(text.contains("Δt = 350,0 мс"));

        QTemporaryDir dir;
        chosen_file = dir.filePath("capture.csv");
        panel->save_Click();
        QFile csv(chosen_file);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // Splitting on '\n' leaves '\r' at the end of each row. The rows are the comment line, the
        // header, one row per sample, and the empty piece after the final newline, hence the +3.
        const QList<QByteArray> rows = csv.readAll().split('\n');
        // The file opens with the UTF-8 byte order mark, followed by the comment line.
        QVERIFY(rows[0].startsWith("\xEF\xBB\xBF# записано полностью; пуск: вручную"));
        QCOMPARE(rows[1], QByteArray("t, мс;статус;Iвых, А;fтек, Гц\r"));
        QCOMPARE(qsizetype(rows.size()), qsizetype(shot.samples.size()) + 3);
        chosen_file = dir.filePath("capture.png");
        panel->save_Click();
        QFile png(chosen_file);
        // The PNG file signature shows a real image was written, not a CSV under another name.
        QVERIFY(png.open(QIODevice::ReadOnly) && png.read(4) == "\x89PNG");
        // No prompt fired at any point, so neither the capture nor either save reported an error.
        QVERIFY(messages.isEmpty());
    }

    // Without a connected drive there is nothing to capture: said so, nothing started.
    void needs_a_connected_drive() {
        TrendWindow window(prompts);
        // The panel was never attached to a session.
        window.capture->start_Click();
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].startsWith("Нет связи с ПЧ"));
        QVERIFY(!window.capture->running());
    }
};

// QTEST_MAIN makes a full application object, which the shown windows need.
QTEST_MAIN(tst_capture_window)
#include "tst_capture_window.moc"
