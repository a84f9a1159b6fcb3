// What the tool keeps between runs, in a settings file of the test's own (XDG_CONFIG_HOME).
#include "model/SettingsStore.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class tst_remembered : public QObject {
    Q_OBJECT

    QTemporaryDir config;

private slots:
    void initTestCase() {
        QVERIFY(config.isValid());
        // Before anything reads settings: Qt takes the folder once per process.
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    }

    void init() {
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
            store.set_geometry(QStringLiteral("main"), QByteArray("\x01\x02\x00", 3));
            store.set_value(QStringLiteral("trend"), QStringLiteral("shown"),
                            QStringLiteral("1,3"));
            QCOMPARE(store.sync(), QString());
        }
        QVERIFY(QFile::exists(config.filePath(QStringLiteral("qmr-tool/qmr.conf"))));
        const SettingsStore again;
        QCOMPARE(again.line().value_or(SavedLine{}),
                 (SavedLine{QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"), 9600,
                            'E', 2, 17}));
        QCOMPARE(again.group(), QStringLiteral("PD"));
        QCOMPARE(again.geometry(QStringLiteral("main")), QByteArray("\x01\x02\x00", 3));
        QCOMPARE(again.value(QStringLiteral("trend"), QStringLiteral("shown")).toString(),
                 QStringLiteral("1,3"));
    }

    void line_that_does_not_read_is_not_taken_data() {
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
        QVERIFY(SettingsStore().line().has_value());
        {
            // The settings file as a person (or another version) may have left it.
            QSettings settings(QStringLiteral("qmr-tool"), QStringLiteral("qmr"));
            settings.setValue(QStringLiteral("line/") + key, value);
        }
        QVERIFY(!SettingsStore().line());
    }
};

QTEST_MAIN(tst_remembered)
#include "tst_remembered.moc"
