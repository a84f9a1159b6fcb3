// What the tool keeps between runs, in a settings file of the test's own (XDG_CONFIG_HOME).
#include "app/Start_window.h"
#include "app/TrendWindow.h"
#include "dialogs/Select_device.h"
#include "model/base/SettingsStore.h"
#include "sim/DriveSim.h"
#include "tests/WindowFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One start of the tool: the window shown, the device dialog confirmed, the panel filled.
std::unique_ptr<Start_window> start(const QStringList& ports, QStringList* messages) {
    // Each start is a new window. list_ports returns the given list, so the test decides which
    // adapters are present.
    auto w = std::make_unique<Start_window>();
    w->list_ports = [ports] { return ports; };
    capture_messages(*w, *messages);
    // The confirmation is queued before show, so the device dialog that opens on show is answered
    // without a user.
    confirm_device_dialog_soon(*w);
    w->show();
    return w;
}

} // namespace

class tst_remembered : public QObject {
    Q_OBJECT

    QTemporaryDir config;

private slots:
    void initTestCase() {
        // A folder the test owns keeps the settings of other runs out of the results.
        QVERIFY(config.isValid());
        // Before anything reads settings: Qt takes the folder once per process.
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    }

    void init() {
        // The organisation and application names decide where the file lives: qmr-tool/qmr.conf
        // under the config folder. Clearing it makes each test start as a first run.
        QSettings settings(QStringLiteral("qmr-tool"), QStringLiteral("qmr"));
        settings.clear();
        settings.sync();
    }

    void store_reads_back_what_it_wrote() {
        {
            SettingsStore store;
            QVERIFY(!store.line()); // first run: nothing stored
            QCOMPARE(store.group(), QString());
            QVERIFY(store.geometry(QStringLiteral("main")).isEmpty());
            store.set_line(
                {QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"), 9600, 'E', 2, 17});
            store.set_group(QStringLiteral("PD"));
            // The geometry bytes contain a zero, so storing them must keep the binary value whole.
            store.set_geometry(QStringLiteral("main"), QByteArray("\x01\x02\x00", 3));
            store.set_value(QStringLiteral("trend"), QStringLiteral("shown"),
                            QStringLiteral("1,3"));
            // An empty string from sync means the write succeeded.
            QCOMPARE(store.sync(), QString());
        }
        QVERIFY(QFile::exists(config.filePath(QStringLiteral("qmr-tool/qmr.conf"))));
        const SettingsStore again;
        // value_or lets a missing line fail the comparison instead of being dereferenced.
        QCOMPARE(again.line().value_or(SavedLine{}),
                 (SavedLine{QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"), 9600,
                            'E', 2, 17}));
        QCOMPARE(again.group(), QStringLiteral("PD"));
        QCOMPARE(again.geometry(QStringLiteral("main")), QByteArray("\x01\x02\x00", 3));
        QCOMPARE(again.value(QStringLiteral("trend"), QStringLiteral("shown")).toString(),
                 QStringLiteral("1,3"));
    }

    void window_remembers_across_two_starts() {
        DriveSim::Options options;
        options.line = {19200, 'E', 1};
        options.address = 7;
        DriveSim sim(options);
        sim.start();
        const QString gone = QStringLiteral("/dev/ttyUSB9-unplugged");
        QStringList messages;

        // The first start offers a port that is gone along with the simulator's, and the panel
        // shows its defaults.
        auto w = start({gone, sim.port()}, &messages);
        // The first run: the panel's defaults.
        QCOMPARE(w->cbPort->currentText(), gone);
        QCOMPARE(w->cbBoud->currentText(), QStringLiteral("57600"));
        QCOMPARE(w->cbParity->currentText(), QStringLiteral("Non"));
        QCOMPARE(w->cbStopbit->currentText(), QStringLiteral("1 стоп бит"));
        QCOMPARE(w->idModbus->value(), 1);
        QCOMPARE(w->cbParameters->currentText(), QStringLiteral("Все парметры"));

        // The engineer finds the drive's line and connects.
        w->cbPort->setCurrentText(sim.port());
        w->cbBoud->setCurrentText(QStringLiteral("19200"));
        w->cbParity->setCurrentText(QStringLiteral("Even"));
        w->idModbus->setValue(7);
        w->cbParameters->setCurrentText(QStringLiteral("PD"));
        w->change_param();
        w->btnConnect->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w->line_busy(), 60000);
        QCOMPARE(messages, QStringList());
        QVERIFY(w->connected());
        w->timer1.stop();
        w->showNormal();
        w->resize(1100, 600);
        w->move(40, 30);
        w->trend_win->span->setCurrentIndex(2);
        w->trend_win->shown[0]->setChecked(true);
        w->trend_win->shown[6]->setChecked(false);
        // close must be accepted. What was set above is what the second start has to show again.
        QVERIFY(w->close());
        w.reset();

        // The second start: all of it back.
        w = start({gone, sim.port()}, &messages);
        QCOMPARE(w->cbPort->currentText(), sim.port());
        QCOMPARE(w->cbBoud->currentText(), QStringLiteral("19200"));
        QCOMPARE(w->cbParity->currentText(), QStringLiteral("Even"));
        QCOMPARE(w->cbStopbit->currentText(), QStringLiteral("1 стоп бит"));
        QCOMPARE(w->idModbus->value(), 7);
        QCOMPARE(w->cbParameters->currentText(), QStringLiteral("PD"));
        QCOMPARE(w->size(), QSize(1100, 600));
        QCOMPARE(w->trend_win->span->currentIndex(), 2);
        QVERIFY(w->trend_win->shown[0]->isChecked());
        QVERIFY(!w->trend_win->shown[6]->isChecked());
        w->btnConnect->click(); // the remembered line reaches the drive
        QTRY_VERIFY_WITH_TIMEOUT(!w->line_busy(), 60000);
        QVERIFY(w->connected());
        w->timer1.stop();
        QVERIFY(w->close());
        w.reset();

        // The adapter is gone: its port is not selected; the rest of the line stays.
        w = start({gone}, &messages);
        QCOMPARE(w->cbPort->currentText(), gone);
        QCOMPARE(w->cbPort->count(), 2); // and "Сетевой шлюз…"
        QCOMPARE(w->cbBoud->currentText(), QStringLiteral("19200"));
        QCOMPARE(w->idModbus->value(), 7);
        QCOMPARE(messages, QStringList());
    }

    void line_that_does_not_read_is_not_taken_data() {
        // Each row corrupts one stored key of a line that is otherwise valid. Address 249 is
        // accepted, 0 and 250 are not, and parity written as the word Even is rejected too.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("speed not a number") << "baud"
                                            << "fast";
        QTest::newRow("speed zero") << "baud"
                                    << "0";
        QTest::newRow("parity") << "parity"
                                << "X";
        QTest::newRow("parity word") << "parity"
                                     << "Even";
        QTest::newRow("stop bits") << "stop_bits"
                                   << "3";
        QTest::newRow("address 0") << "address"
                                   << "0";
        QTest::newRow("address 250") << "address"
                                     << "250";
        QTest::newRow("no port") << "port"
                                 << "";
    }
    void line_that_does_not_read_is_not_taken() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        {
            SettingsStore store;
            store.set_line({QStringLiteral("/dev/ttyUSB0"), 19200, 'O', 1, 249});
            QCOMPARE(store.sync(), QString());
        }
        // Confirms the unmodified line reads back before one key is overwritten.
        QVERIFY(SettingsStore().line().has_value());
        {
            // The settings file as a person (or another version) may have left it.
            QSettings settings(QStringLiteral("qmr-tool"), QStringLiteral("qmr"));
            // Overwrites one key in the line/ group; after that, the store must return no line at
            // all rather than a partly filled one.
            settings.setValue(QStringLiteral("line/") + key, value);
        }
        QVERIFY(!SettingsStore().line());
    }
};

QTEST_MAIN(tst_remembered)
#include "tst_remembered.moc"
