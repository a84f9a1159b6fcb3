// Backups of a drive's set: where they go, what they hold, how many stay.
#include "model/changes/BackupChoices.h"
#include "model/files/BackupStore.h"
#include "model/files/ConfigFile.h"
#include "model/line/ParamSet.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

class tst_backup_store : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    static OrderedMap<ParamRecord> drive() {
        OrderedMap<ParamRecord> records = qmr_param_set();
        for (auto& [code, rec] : records)
            rec.device_value = rec.factory_value;
        records.at(QStringLiteral("P010")).device_value = 6000;
        records.at(QStringLiteral("P010")).edited_value = 4000; // edits are not the drive's
        return records;
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void in_the_users_data_folder() {
        qputenv("XDG_DATA_HOME", dir.path().toUtf8());
        QCOMPARE(BackupStore::default_dir(), dir.filePath(QStringLiteral("Pelmora/backups")));
        QCOMPARE(BackupStore().dir(), BackupStore::default_dir());
    }

    void holds_the_drives_values_named_by_time_port_and_address() {
        const BackupStore store(dir.filePath(QStringLiteral("one")));
        const QDateTime when(QDate(2026, 12, 14), QTime(1, 55, 53, 123), Qt::UTC);
        const auto records = drive();
        const auto saved =
            store.save(qmr_code_list(), records, QStringLiteral("/dev/ttyUSB0"), 3, when);
        QVERIFY2(saved.error.isEmpty(), qPrintable(saved.error));
        QCOMPARE(QFileInfo(saved.path).fileName(),
                 QStringLiteral("ttyUSB0_адрес3_2026-12-14_01-55-53-123.csv"));

        QBuffer expected;
        expected.open(QIODevice::WriteOnly);
        QVERIFY(write_config(expected, qmr_code_list(), records));
        QFile file(saved.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), expected.data());

        // Within the same millisecond a second backup does not overwrite the first.
        const auto again =
            store.save(qmr_code_list(), records, QStringLiteral("/dev/ttyUSB0"), 3, when);
        QVERIFY(again.path != saved.path);
        QCOMPARE(store.latest(QStringLiteral("/dev/ttyUSB0"), 3), again.path);
        QCOMPARE(store.backups(QStringLiteral("/dev/ttyUSB0"), 3).size(), 2);
    }

    void keeps_the_newest_hundred_of_each_drive() {
        const BackupStore store(dir.filePath(QStringLiteral("many")));
        const auto records = drive();
        const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        const QString port = QStringLiteral("/dev/pts/3");
        store.save(qmr_code_list(), records, port, 30, start); // another drive, address 30
        QString first_kept;
        for (int i = 0; i < BackupStore::kept_per_drive + 5; ++i) {
            const auto saved = store.save(qmr_code_list(), records, port, 3, start.addSecs(i));
            QVERIFY(!saved.path.isEmpty());
            if (i == 5)
                first_kept = saved.path;
        }
        const QStringList kept = store.backups(port, 3);
        QCOMPARE(kept.size(), BackupStore::kept_per_drive);
        QCOMPARE(kept.last(), first_kept);
        QVERIFY(kept.first().endsWith(QStringLiteral("pts-3_адрес3_2026-01-01_00-01-44-000.csv")));
        QCOMPARE(store.backups(port, 30).size(), 1);
    }

    // The choice of a backup to roll back to: newest first, each with how many values it would
    // write to the drive now; one taken before a roll back is listed, marked, but is never
    // "the last write"; a file that does not read is listed with why.
    void choices_newest_first_with_their_differences() {
        const BackupStore store(dir.filePath(QStringLiteral("choices")));
        const QString port = QStringLiteral("/dev/ttyUSB0");
        const auto now = drive(); // P010 60,00, everything else factory
        const QDateTime start(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
        auto set = [&](std::initializer_list<std::pair<const char*, quint16>> values) {
            auto records = drive();
            for (const auto& [code, value] : values)
                records.at(QLatin1String(code)).device_value = value;
            return records;
        };
        const QString two =
            store.save(qmr_code_list(), set({{"P010", 5000}, {"P017", 50}}), port, 3, start).path;
        const QString same = store.save(qmr_code_list(), now, port, 3, start.addSecs(60)).path;
        const QString before_rollback =
            store
                .save(qmr_code_list(), set({{"P017", 20}}), port, 3, start.addSecs(120),
                      BackupStore::Kind::BeforeRollback)
                .path;
        const QString broken =
            QDir(store.dir())
                .filePath(QStringLiteral("ttyUSB0_адрес3_2026-03-01_08-00-30-000.csv"));
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a configuration\n");
        file.close();
        auto other = now; // another drive: a fingerprint of its own
        other.at(QStringLiteral("P713")).device_value = 777;
        store.save(qmr_code_list(), other, port, 4, start.addSecs(180));

        const std::vector<BackupChoice> choices = BackupChoices::list(store, port, 3, now);
        QStringList got;
        for (const BackupChoice& c : choices)
            got << QStringLiteral("%1 %2 %3 %4")
                       .arg(QFileInfo(c.entry.path).fileName())
                       .arg(c.entry.when.toString(Qt::ISODate))
                       .arg(c.entry.kind == BackupStore::Kind::BeforeRollback ? "откат" : "запись")
                       .arg(c.differing);
        QCOMPARE(got, (QStringList{
                          QFileInfo(before_rollback).fileName() + " 2026-03-01T08:02:00Z откат 1",
                          QFileInfo(same).fileName() + " 2026-03-01T08:01:00Z запись 0",
                          QFileInfo(broken).fileName() + " 2026-03-01T08:00:30Z запись -1",
                          QFileInfo(two).fileName() + " 2026-03-01T08:00:00Z запись 2",
                      }));
        QVERIFY(QFileInfo(before_rollback).fileName().endsWith(QStringLiteral("_до-отката.csv")));
        QVERIFY(!choices[2].error.isEmpty());
        QCOMPARE(BackupChoices::last_write(store, port, 3, now), same);
        QCOMPARE(BackupChoices::last_write(store, port, 4, other), QStringLiteral("%1").arg(
                     store.latest(port, 4)));
        QCOMPARE(BackupChoices::last_write(store, port, 5, other), store.latest(port, 4));
    }

    // A drive's backups are found by who it is (its fingerprint in each backup), not by where
    // it answers: after a write or a reset moved it, and never another drive's that had its
    // place. Drives the fingerprint cannot tell apart are not mixed: the notes say so.
    void backups_follow_the_drive_data() {
        QTest::addColumn<QString>("saved");    // "A1@0": drive A at address 1, minute 0
        QTest::addColumn<QString>("now");      // the drive asked for and its address now
        QTest::addColumn<QString>("listed");   // the backups listed, newest first
        QTest::addColumn<QString>("note");     // part of a note; empty: none
        QTest::newRow("moved by a write of PD02") << "A1@0" << "A5" << "A1@0" << "";
        QTest::newRow("moved by a reset onto another drive's address")
            << "B1@0 A7@1 B1@2" << "A1" << "A7@1" << "снятые с другого ПЧ";
        QTest::newRow("the drive that had the address")
            << "B1@0 A7@1 B1@2" << "B9" << "B1@2 B1@0" << "";
        QTest::newRow("twins in turn at two addresses")
            << "A1@0 T7@1 A1@2" << "A1" << "A1@2 A1@0" << "неотличимый";
        QTest::newRow("nothing of its own") << "B1@0" << "A1" << "" << "снятые с другого ПЧ";
    }
    void backups_follow_the_drive() {
        QFETCH(QString, saved);
        QFETCH(QString, now);
        QFETCH(QString, listed);
        QFETCH(QString, note);
        const BackupStore store(dir.filePath(QStringLiteral("follow-%1").arg(QTest::currentDataTag())));
        const QString port = QStringLiteral("/dev/ttyUSB0");
        const QDateTime start(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC);
        // A and B are two drives; T is A's twin (drives of one batch, counters alike).
        const auto drive_of = [](QChar who) {
            auto records = drive();
            records.at(QStringLiteral("P713")).device_value = who == u'B' ? 6219 : 5210;
            records.at(QStringLiteral("P714")).device_value = 9120;
            return records;
        };
        std::map<QString, QString> names; // "A1@0" → file name
        for (const QString& item : saved.split(u' ')) {
            const int at = item.indexOf(u'@');
            const auto path = store.save(qmr_code_list(), drive_of(item[0]), port,
                                         item.mid(1, at - 1).toInt(),
                                         start.addSecs(60 * item.mid(at + 1).toInt()))
                                  .path;
            names[item] = QFileInfo(path).fileName();
        }
        const DriveBackups found = BackupChoices::of_drive(
            store, port, now.mid(1).toInt(), drive_of(now[0]), start.addSecs(600));
        QStringList expected;
        for (const QString& item : listed.split(u' ', Qt::SkipEmptyParts))
            expected << names[item];
        QStringList got;
        for (const BackupStore::Entry& e : found.entries)
            got << QFileInfo(e.path).fileName();
        QCOMPARE(got, expected);
        // One taken elsewhere says where.
        for (std::size_t i = 0; i < found.entries.size(); ++i)
            QCOMPARE(found.elsewhere[i].isEmpty(),
                     found.entries[i].place == BackupStore::drive_key(port, now.mid(1).toInt()));
        QCOMPARE(found.notes.join(u'\n').contains(note) && (note.isEmpty() == found.notes.isEmpty()),
                 true);
    }

    // A plant drive's history stays together when it moves to another line and address, and
    // apart from the drives at the ports it was on.
    void a_plant_drive_keeps_its_backups_under_its_tag() {
        const QString root = dir.filePath(QStringLiteral("tags"));
        const BackupStore pump(root, QStringLiteral("Насос[1]_a"));
        const QDateTime when(QDate(2026, 12, 14), QTime(1, 0), Qt::UTC);
        const auto first =
            pump.save(qmr_code_list(), drive(), QStringLiteral("/dev/ttyUSB0"), 3, when);
        const auto moved =
            pump.save(qmr_code_list(), drive(), QStringLiteral("tcp://10.0.0.5"), 7, when.addSecs(1));
        QCOMPARE(first.path, root + QStringLiteral("/plant/Насос[1]_a/Насос[1]_a_2026-12-14_01-00-00-000.csv"));
        QCOMPARE(pump.backups(QStringLiteral("/dev/ttyUSB1"), 1), (QStringList{moved.path, first.path}));
        // Another tag that starts alike, and the ports' own drives, see none of them.
        QVERIFY(BackupStore(root, QStringLiteral("Насос[1]")).backups({}, 0).isEmpty());
        QVERIFY(BackupStore(root).backups(QStringLiteral("/dev/ttyUSB0"), 3).isEmpty());
    }

    void a_folder_that_cannot_be_made() {
        QFile blocker(dir.filePath(QStringLiteral("blocked")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const BackupStore store(dir.filePath(QStringLiteral("blocked/backups")));
        const auto saved = store.save(qmr_code_list(), drive(), QStringLiteral("COM3"), 1);
        QVERIFY(saved.path.isEmpty());
        QVERIFY(!saved.error.isEmpty());
        QVERIFY(store.latest(QStringLiteral("COM3"), 1).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_backup_store)
#include "tst_backup_store.moc"
