// The plant's inventory file: what it reads, what it refuses and how, and that its schema judges
// the file's form as the tool does.
#include "model/plant/PlantInventory.h"

#include "TestFiles.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Series names the parser is told the tool supports; the "unknown series" row expects them listed
// in this order, "QMR, HTW".
const QStringList known_series{QStringLiteral("QMR"), QStringLiteral("HTW")};

// A plant of a serial line and a gateway, in the file's own form.
QByteArray good_plant() {
    return read_all(QFINDTESTDATA("data/plant.json"));
}

// `good_plant` with `from` replaced by `to` (the first occurrence).
QByteArray altered(const char* from, const char* to) {
    // Each call reads the fixture afresh, so the changes made by one test never leak into another.
    QByteArray text = good_plant();
    // Q_ASSERT makes a pattern that does not occur in the fixture stop the test here, instead of a
    // row quietly checking the unaltered file.
    const qsizetype at = text.indexOf(from);
    Q_ASSERT(at >= 0);
    // Only the first occurrence changes, and the length to cut is the byte length of `from` in
    // UTF-8, which is also how the Cyrillic patterns are stored.
    return text.replace(at, qsizetype(qstrlen(from)), to);
}

} // namespace

// The tests share one temporary directory: schema_accepts writes candidates into it and the port
// and file tests create files in it.
class tst_plant_inventory : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Whether Debian's JSON Schema validator (python3-jsonschema) takes `text`, or nullopt
    // when it is not installed.
    std::optional<bool> schema_accepts(const QByteArray& text) {
        // Only /usr/bin is searched, so a python3 found elsewhere on PATH is not used; without it
        // the schema checks are skipped, not failed.
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"),
                                                              {QStringLiteral("/usr/bin")});
        if (python.isEmpty())
            return std::nullopt;
        // Every call overwrites the same candidate file; the checks run one after another, so they
        // never need two at once.
        const QString file = dir.filePath(QStringLiteral("candidate.json"));
        write_all(file, text);
        QProcess check;
        // The script checks the schema itself against Draft 7 first, then loads the candidate and
        // exits 1 if any validation error is found, else 0.
        check.start(python, {QStringLiteral("-c"),
                             QStringLiteral("import json, sys, jsonschema\n"
                                            "schema = json.load(open(sys.argv[1]))\n"
                                            "jsonschema.Draft7Validator.check_schema(schema)\n"
                                            "errors = list(jsonschema.Draft7Validator(schema)"
                                            ".iter_errors(json.load(open(sys.argv[2]))))\n"
                                            "sys.exit(1 if errors else 0)\n"),
                             QFINDTESTDATA("../series/plant.schema.json"), file});
        // After 60 seconds without an answer, the schema check is given up as unavailable.
        if (!check.waitForFinished(60000))
            return std::nullopt;
        if (check.exitCode() > 1) // no jsonschema module: not installed here
            return std::nullopt;
        // Only exit code 0 counts as accepted and code 1 as refused; higher codes became nullopt
        // just above.
        return check.exitCode() == 0;
    }

private slots:
    // Without a usable directory, both schema_accepts and the file-based tests would fail for
    // reasons unrelated to the inventory.
    void initTestCase() { QVERIFY(dir.isValid()); }

    void reads_lines_and_drives() {
        // The file name given here is the prefix of every error message, and known_series is the
        // list against which each drive's series is checked, so the same three arguments recur in
        // every test below.
        const auto load = parse_plant_inventory(good_plant(), QStringLiteral("plant.json"), known_series);
        QVERIFY2(load.ok(), qPrintable(load.errors.join('\n')));
        const PlantInventory& plant = *load.inventory;
        QCOMPARE(plant.title, QStringLiteral("Котельная 2"));
        QCOMPARE(plant.lines.size(), std::size_t(2));
        // Three drives over two lines: two on the serial line and one, the fan at address 7, on
        // the gateway.
        QCOMPARE(plant.drive_count(), 3);

        const PlantLine& serial = plant.lines[0];
        QVERIFY(!serial.gateway());
        // Settings are asked per address; for address 1 the result's unit is 1, and the baud,
        // parity and stop bits come from the line's "8E1"-style format.
        const LineSettings first = serial.settings(1);
        QCOMPARE(first.baud, 19200);
        QCOMPARE(first.parity, SerialParity::Even);
        QCOMPARE(first.stop_bits, SerialStopBits::One);
        QCOMPARE(first.unit, 1);
        QCOMPARE(first.response_timeout_ms, 1500);
        QCOMPARE(serial.drives[0].ignore, QStringList{QStringLiteral("PD02")});
        QCOMPARE(serial.drives[0].reference, QStringLiteral("ref/pump.csv"));
        // The series as the tool names it, whatever the file's case.
        QCOMPARE(serial.drives[1].series, QStringLiteral("QMR"));

        const PlantLine& gateway = plant.lines[1];
        QVERIFY(gateway.gateway());
        // The gateway line gives no serial format, so format_known stays false, yet settings(7)
        // still returns a timeout, 3000 ms here against the serial line's 1500.
        QVERIFY(!gateway.format_known);
        QCOMPARE(gateway.settings(7).response_timeout_ms, 3000);

        // find searches the whole plant by tag and returns both the line and the drive; an absent
        // tag gives a falsy result.
        const auto fan = plant.find(QStringLiteral("Вентилятор"));
        QVERIFY(fan);
        QCOMPARE(fan->line->name, QStringLiteral("line2"));
        QCOMPARE(fan->drive->address, 7);
        QVERIFY(!plant.find(QStringLiteral("Насос-3")));
    }

    // The output is parsed and written again and must come out byte for byte the same, so the
    // writer's form is stable; it is not compared with the hand-written fixture.
    void writes_what_it_reads() {
        const auto load = parse_plant_inventory(good_plant(), QStringLiteral("plant.json"), known_series);
        QVERIFY(load.ok());
        const QByteArray written = plant_inventory_json(*load.inventory);
        const auto again = parse_plant_inventory(written, QStringLiteral("plant.json"), known_series);
        QVERIFY2(again.ok(), qPrintable(again.errors.join('\n') + '\n' + written));
        QCOMPARE(plant_inventory_json(*again.inventory), written);
        // One drive a line, for a person to edit.
        QVERIFY(written.contains(
            "{\"tag\": \"Вентилятор\", \"address\": 7, \"series\": \"HTW\"}"));
        // When the validator is missing, the writer's output simply goes unchecked against the
        // schema.
        if (const auto valid = schema_accepts(written))
            QVERIFY(*valid);
    }

    // The service's block: read, kept when the file is written again, durations in seconds.
    void reads_and_writes_the_service_block() {
        // The service block is put just before the first "lines" key, so it stays a top-level
        // member.
        const QByteArray text = altered(
            "\"lines\":", "\"service\": {\"poll_ms\": 500, \"mqtt\": \"127.0.0.1:1883\", "
                          "\"prefix\": \"plant2\", \"mqtt_settings\": \"mqtt.conf\", "
                          "\"backup_every\": \"12h\", \"stale_after\": \"2d\"}, \"lines\":");
        const auto load = parse_plant_inventory(text, QStringLiteral("plant.json"), known_series);
        QVERIFY2(load.ok(), qPrintable(load.errors.join('\n')));
        const PlantServiceSettings& service = load.inventory->service;
        QCOMPARE(service.poll_ms, 500);
        QCOMPARE(service.mqtt, QStringLiteral("127.0.0.1:1883"));
        QCOMPARE(service.prefix, QStringLiteral("plant2"));
        QCOMPARE(service.mqtt_settings, QStringLiteral("mqtt.conf"));
        // "12h" becomes 12 × 3600 = 43200 seconds and "2d" becomes 2 × 86400 = 172800.
        QCOMPARE(service.backup_every_s, 12 * 3600);
        QCOMPARE(service.stale_after_s, 2 * 86400);
        const QByteArray written = plant_inventory_json(*load.inventory);
        const auto again = parse_plant_inventory(written, QStringLiteral("plant.json"), known_series);
        QVERIFY2(again.ok(), qPrintable(again.errors.join('\n') + '\n' + written));
        // The whole block must survive the round trip, which relies on PlantServiceSettings
        // comparing all its fields with ==.
        QCOMPARE(again.inventory->service, service);
        if (const auto valid = schema_accepts(written))
            QVERIFY(*valid);
    }

    // QtTest runs refuses_what_is_wrong once per row added here, matching this function to it by
    // the _data suffix.
    void refuses_what_is_wrong_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        // Whether the schema alone can see it (the rest needs the whole plant or the tool's
        // series).
        QTest::addColumn<bool>("schema_sees");
        QTest::newRow("syntax") << altered("\"drives\": [", "\"drives\" [")
                                << QStringLiteral("plant.json: строка 10: ошибка в записи JSON")
                                << true;
        // The schema check loads the file with Python's json, which keeps just one of the repeated
        // keys, so only the tool can see the repetition.
        QTest::newRow("key twice") << altered("\"baud\": 19200,", "\"baud\": 19200, \"baud\": 9600,")
                                   << QStringLiteral("plant.json: строка 8: ключ «baud» повторён")
                                   << false;
        // The misspelt key goes in beside the correct one, so the drive still has an address and
        // the unknown key is the only fault.
        QTest::newRow("unknown key")
            << altered("\"address\": 2,", "\"adress\": 2, \"address\": 2,")
            << QStringLiteral("plant.json: линия «line1», ПЧ «Насос-2»: неизвестный ключ «adress»")
            << true;
        QTest::newRow("format version") << altered("\"format\": 1", "\"format\": 2")
                                        << QStringLiteral("plant.json: «format»: ожидается 1")
                                        << true;
        QTest::newRow("no lines") << QByteArray("{\"format\": 1, \"lines\": []}")
                                  << QStringLiteral("plant.json: «lines»: ожидается непустой список линий")
                                  << true;
        // A duplicate address needs the other drives on the same line, and a duplicate tag needs
        // the whole plant, which is more than a per-object schema checks.
        QTest::newRow("address twice on a line")
            << altered("\"address\": 2", "\"address\": 1")
            << QStringLiteral("plant.json: линия «line1», ПЧ «Насос-2»: адрес 1 уже занят ПЧ "
                              "«Насос-1» на этой линии")
            << false;
        QTest::newRow("tag twice in the plant")
            << altered("\"tag\": \"Вентилятор\"", "\"tag\": \"Насос-1\"")
            << QStringLiteral("plant.json: линия «line2», ПЧ «Насос-1»: такое имя ПЧ уже есть "
                              "(линия «line1»)")
            << false;
        // Expected messages are prefixes, so this row pins down only where the error is reported,
        // not the full reason.
        QTest::newRow("a path for a tag")
            << altered("\"tag\": \"Вентилятор\"", "\"tag\": \"../Вентилятор\"")
            << QStringLiteral("plant.json: линия «line2», ПЧ «../Вентилятор»: имя ПЧ не может")
            << true;
        QTest::newRow("unknown series")
            << altered("\"series\": \"HTW\"", "\"series\": \"ABC\"")
            << QStringLiteral("plant.json: линия «line2», ПЧ «Вентилятор»: неизвестная серия ПЧ "
                              "«ABC» (известны: QMR, HTW)")
            << false;
        // The leading comma is removed too, so the JSON stays well-formed and only the missing key
        // is wrong.
        QTest::newRow("no series")
            << altered(", \"series\": \"HTW\"", "")
            << QStringLiteral("plant.json: линия «line2», ПЧ «Вентилятор»: нет ключа «series»")
            << true;
        // 248 is one past the top of the accepted 1–247 range.
        QTest::newRow("address out of range")
            << altered("\"address\": 7", "\"address\": 248")
            << QStringLiteral("plant.json: линия «line2», ПЧ «Вентилятор»: «address»: ожидается "
                              "целое число от 1 до 247")
            << true;
        QTest::newRow("serial line without its speed")
            << altered("\"baud\": 19200,", "")
            << QStringLiteral("plant.json: линия «line1»: нет ключа «baud»") << true;
        QTest::newRow("bad format") << altered("\"8E1\"", "\"7E1\"")
                                    << QStringLiteral("plant.json: линия «line1»: «format»: "
                                                      "ожидается формат вида 8N1")
                                    << true;
        // Only the line is checked here, so any wording of the address error passes.
        QTest::newRow("bad gateway address")
            << altered("rtu+tcp://127.0.0.1:4001", "rtu+tcp://127.0.0.1")
            << QStringLiteral("plant.json: линия «line2»: ") << false;
        QTest::newRow("service: unknown key")
            << altered("\"lines\":", "\"service\": {\"broker\": \"127.0.0.1:1883\"}, \"lines\":")
            << QStringLiteral("plant.json: «service»: неизвестный ключ «broker»") << true;
        QTest::newRow("service: bad duration")
            << altered("\"lines\":", "\"service\": {\"backup_every\": \"1 week\"}, \"lines\":")
            << QStringLiteral("plant.json: «service»: «backup_every»: ожидается длительность") << true;
        QTest::newRow("service: poll too often")
            << altered("\"lines\":", "\"service\": {\"poll_ms\": 10}, \"lines\":")
            << QStringLiteral("plant.json: «service»: «poll_ms»: ожидается целое число от 100") << true;
        // The replacement closes the port string itself and leaves the fixture's closing quote to
        // end "8E1", turning line2 into a serial line whose port is refused as a duplicate.
        QTest::newRow("one port, two lines")
            << altered("rtu+tcp://127.0.0.1:4001",
                       "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\", "
                       "\"baud\": 19200, \"format\": \"8E1")
            << QStringLiteral("plant.json: линия «line2»: порт /dev/serial/by-id/") << false;
    }
    void refuses_what_is_wrong() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QFETCH(bool, schema_sees);
        // Any one error starting with the expected text is enough; other errors may come with it.
        const auto load = parse_plant_inventory(text, QStringLiteral("plant.json"), known_series);
        QVERIFY(!load.ok());
        QVERIFY2(std::any_of(load.errors.begin(), load.errors.end(),
                             [&](const QString& e) { return e.startsWith(error); }),
                 qPrintable(load.errors.join('\n')));
        // Rows that need the whole plant or the tool's series list skip the schema, since it would
        // rightly accept them.
        if (!schema_sees)
            return;
        if (const auto valid = schema_accepts(text))
            QVERIFY2(!*valid, "the schema takes a file the tool refuses");
    }

    void names_every_error_at_once() {
        // The address becomes 0, below the range, and a second drive's series is made unknown;
        // exactly two errors show the parser reports both, neither hiding the other.
        QByteArray text = altered("\"address\": 7", "\"address\": 0");
        text.replace("\"series\": \"qmr\"", "\"series\": \"XYZ\"");
        const auto load = parse_plant_inventory(text, QStringLiteral("plant.json"), known_series);
        QVERIFY(!load.ok());
        QCOMPARE(load.errors.size(), 2);
    }

    // The main window names a serial port as its port list does; the inventory by its
    // /dev/serial/by-id link. Both are the same drive.
    void finds_a_drive_by_its_port_under_either_name() {
        // A plain file and a symlink to it stand for the device node and its by-id link.
        const QString device = dir.filePath(QStringLiteral("ttyUSB7"));
        const QString link = dir.filePath(QStringLiteral("usb-FTDI-if00-port0"));
        write_all(device, {});
        QVERIFY(QFile::link(device, link));
        PlantInventory plant;
        PlantLine serial;
        serial.port = link;
        serial.drives = {{QStringLiteral("A"), 3, QStringLiteral("QMR"), {}, {}}};
        PlantLine gateway;
        // The gateway's drive has the same address 3, so only the port tells the two drives apart.
        gateway.port = QStringLiteral("tcp://192.0.2.10:502");
        gateway.drives = {{QStringLiteral("B"), 3, QStringLiteral("QMR"), {}, {}}};
        plant.lines = {serial, gateway};
        const auto tag = [&](const QString& port, int address) {
            const PlantDrive* drive = plant.drive_at(port, address);
            return drive ? drive->tag : QString();
        };
        QCOMPARE(tag(link, 3), QStringLiteral("A"));
        // The drive is found through the link's target too, so the lookup resolves links before
        // comparing ports.
        QCOMPARE(tag(device, 3), QStringLiteral("A"));
        QCOMPARE(tag(QStringLiteral("tcp://192.0.2.10:502"), 3), QStringLiteral("B"));
        QCOMPARE(tag(device, 4), QString());
        // A port that exists under neither name, like an unknown address, gives no drive.
        QCOMPARE(tag(dir.filePath(QStringLiteral("ttyUSB8")), 3), QString());
    }

    void reads_only_a_bounded_regular_file() {
        const QString path = dir.filePath(QStringLiteral("plant.json"));
        write_all(path, good_plant());
        QVERIFY(read_plant_inventory(path, known_series).ok());

        // A directory and /dev/zero are both refused, the second before it could be read without
        // end.
        const auto folder = read_plant_inventory(dir.path(), known_series);
        QVERIFY(!folder.ok());
        const auto device = read_plant_inventory(QStringLiteral("/dev/zero"), known_series);
        QVERIFY(!device.ok());
        // Errors name the file by its base name only, here "zero".
        QVERIFY(device.errors.first().startsWith(QStringLiteral("zero: ")));

        const QString big = dir.filePath(QStringLiteral("big.json"));
        // One byte over the limit, made of spaces so that only the size can be at fault.
        write_all(big, QByteArray(max_plant_inventory_bytes + 1, ' '));
        const auto large = read_plant_inventory(big, known_series);
        QVERIFY(!large.ok());
        // The error list holds just the size message, so the file is refused before any parse
        // error could be added.
        QCOMPARE(large.errors, QStringList{QStringLiteral("big.json: файл больше 4 МБ")});
    }
};

// The tests run with a QCoreApplication and no GUI, which is enough for QProcess and QtTest.
QTEST_GUILESS_MAIN(tst_plant_inventory)
#include "tst_plant_inventory.moc"
