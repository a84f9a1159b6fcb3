// A configuration file opened and saved without a drive.
#include "model/ConfigFile.h"
#include "model/OfflineConfig.h"
#include "model/ParamSet.h"
#include "tables/QMR_table.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file with the line of `code` holding `value` instead.
QByteArray with_value(QByteArray file, const QString& code, quint16 value) {
    const qsizetype at = file.startsWith(code.toLatin1() + ',')
                             ? 0
                             : file.indexOf("\r\n" + code.toLatin1() + ',') + 2;
    const qsizetype end = file.indexOf("\r\n", at) + 2;
    const QList<QByteArray> fields = file.mid(at, end - at).split(',');
    return file.replace(at, end - at, config_line(code, quint16(fields[1].toUInt()), value));
}

QByteArray saved(const OrderedMap<ParamRecord>& records) {
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    [&] { QVERIFY(write_edit_column(out, qmr_code_list(), records)); }();
    return bytes;
}

} // namespace

class tst_offline_config : public QObject {
    Q_OBJECT

    QByteArray reference; // a drive's export

private slots:
    void initTestCase() {
        reference = read_all(QFINDTESTDATA("data/qmr_sim_export.csv"));
        QVERIFY(!reference.isEmpty());
    }

    void file_comes_back_byte_for_byte() {
        // Edited by hand at the desk: a new maximum frequency and ramp, the read-only drive
        // type as another drive reported it.
        QByteArray by_hand = with_value(reference, "P010", 6000);
        by_hand = with_value(by_hand, "P017", 150);
        by_hand = with_value(by_hand, "P000", 5);
        QBuffer in(&by_hand);
        in.open(QIODevice::ReadOnly);
        OrderedMap<ParamRecord> records;
        const ConfigImportResult result = open_offline(in, records);
        QVERIFY(!result.read_error);
        QCOMPARE(result.bad_count, 0);
        QCOMPARE(records.size(), std::size_t(304));
        // Without a drive the drive values are the factory's: the edit column differs where
        // the file departs from the factory.
        const ParamRecord& p010 = records.at("P010");
        QCOMPARE(p010.device_value, p010.factory_value);
        QCOMPARE(p010.edited_value, 6000);
        QCOMPARE(records.at("P000").edited_value, 5);
        QCOMPARE(saved(records), by_hand);

        // One more edit in the grid saves as that one line changed.
        records.at("P018").edited_value = 250;
        QCOMPARE(saved(records), with_value(by_hand, "P018", 250));
    }

    void bad_lines_are_reported_as_the_import_reports_them() {
        QByteArray file = with_value(reference, "P017", 65001); // above its limit
        file.replace("P101,", "p101,");                         // lower-case code
        file = "code,register,value\r\n" + file;                // a header line
        QBuffer in(&file);
        in.open(QIODevice::ReadOnly);
        OrderedMap<ParamRecord> records;
        const ConfigImportResult result = open_offline(in, records);
        const CodeList codes = qmr_code_list();
        const auto line_of = [&](const char* code) {
            return qint64(std::find(codes.begin(), codes.end(), QString::fromLatin1(code)) -
                          codes.begin()) +
                   2; // from 1, after the header line
        };
        QCOMPARE(result.bad_lines, (QList<qint64>{1, line_of("P017"), line_of("P101")}));
        // The same summary as the import with a drive: the lines are those of the file.
        QVERIFY(import_summary(result.differing, result.bad_lines, result.bad_count)
                    .startsWith(QStringLiteral("Количествно отличных параметров: ")));
        // A refused line leaves the factory value in the edit column.
        QCOMPARE(records.at("P017").edited_value, records.at("P017").factory_value);
        QCOMPARE(records.at("P101").edited_value, records.at("P101").factory_value);
    }

    void empty_file_gives_the_factory_set() {
        QByteArray nothing;
        QBuffer in(&nothing);
        in.open(QIODevice::ReadOnly);
        OrderedMap<ParamRecord> records = qmr_param_set();
        records.at("P010").edited_value = 1234; // whatever was there goes
        const ConfigImportResult result = open_offline(in, records);
        QCOMPARE(result.bad_count, 0);
        QCOMPARE(result.differing, 0);
        for (const auto& [code, rec] : records)
            if (rec.kind != KindReadOnly)
                QCOMPARE(rec.edited_value, rec.factory_value);
    }
};

QTEST_MAIN(tst_offline_config)
#include "tst_offline_config.moc"
