/*
 * Tests reading and writing drive configuration files, where each line holds a parameter code, its
 * register address and a raw value, all in decimal. Export goes through config_line and
 * write_config; import goes through parse_config_line and import_config into an
 * OrderedMap<ParamRecord>, and the tests check bad line numbers and reasons, counts, applied codes
 * and read errors. Most tests use a small four-record fixture; others use the drive's full table,
 * whose limits depend on other parameters' values. ChunkedDevice feeds input in small pieces or
 * fails part way, and plain_import is a whole-file reference the streaming importer must match,
 * also under random input. Tests that check reason text switch the default locale to Russian and
 * restore it afterwards.
 */
#include "model/files/ConfigCompare.h"
#include "model/files/ConfigFile.h"
#include "model/series/DependentLimits.h"
#include "model/line/ParamSet.h"
#include "model/base/ValueCheck.h"

#include <QBuffer>
#include <QSet>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// One record of each kind, edited values equal to the drive's as after connecting.
OrderedMap<ParamRecord> fixture() {
    OrderedMap<ParamRecord> records;
    records.insert("P010", {0xF00A, 5000, 2, 5000, KindUnsigned, 5000, 0, 32000});
    records.insert("P000", {0xF000, 7, 0, 7, KindReadOnly, 1, 0, 0});
    // P402's limits, 64536 and 1000, only make sense read as signed 16-bit: -1000 to 1000, which
    // the reasons show with one decimal.
    records.insert("P402", {0xF402, 0, 1, 0, KindSigned, 0, 64536, 1000}); // -100,0..100,0
    records.insert("PA05", {0xFA05, 1021, 0, 1021, KindDigitwise, 0, 0, 22222});
    return records;
}

// Turns a table into an ordered list of pairs, so QCOMPARE can compare whole tables, order
// included, and print them when they differ.
QList<std::pair<QString, ParamRecord>> contents(const OrderedMap<ParamRecord>& records) {
    return {records.begin(), records.end()};
}

// Hands out its bytes a few at a time, as a pipe or a slow disk may, and can fail part way.
class ChunkedDevice : public QIODevice {
public:
    // Opens itself with Unbuffered added, so QIODevice does not read ahead and each readData call
    // serves one piece. A fail_at of -1 means reads never fail.
    ChunkedDevice(QByteArray data, qint64 max_read, qint64 fail_at = -1, OpenMode mode = ReadOnly)
        : data_(std::move(data)), max_read_(max_read), fail_at_(fail_at) {
        open(mode | Unbuffered);
    }
    // Sequential and unbuffered, so that every read returns one piece.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* out, qint64 max) override {
        // Once the position reaches fail_at, this and every later read fails. For example, with
        // max_read 5 and fail_at 12, reads give 5, 5 and 2 bytes, then -1.
        if (fail_at_ >= 0 && pos_ >= fail_at_) {
            setErrorString("Input/output error");
            return -1;
        }
        // Each piece is the smallest of the caller's request, max_read and the bytes left. At the
        // end of the data this gives 0.
        qint64 n = std::min({max, max_read_, qint64(data_.size()) - pos_});
        // Clamps the piece so every byte before fail_at is delivered before the failure, never
        // skipped.
        if (fail_at_ >= 0)
            n = std::min(n, fail_at_ - pos_);
        std::memcpy(out, data_.constData() + pos_, size_t(n));
        pos_ += n;
        return n;
    }
    // Every write fails and sets this error string. export_reports_write_failure expects
    // write_config to pass the reason on.
    qint64 writeData(const char*, qint64) override {
        setErrorString("No space left on device");
        return -1;
    }

private:
    QByteArray data_;
    qint64 max_read_;
    qint64 fail_at_;
    // Number of bytes handed out so far. It is both the read offset into data_ and the point
    // compared with fail_at_.
    qint64 pos_ = 0;
};

// Wraps the whole input in a read-only QBuffer, so import_config sees it as one ordinary device
// with everything available at once.
ConfigImportResult import_bytes(const QByteArray& bytes, OrderedMap<ParamRecord>& records) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return import_config(buffer, records);
}

// The file read the plain way, decoded whole and split, to hold the streaming reader against.
ConfigImportResult plain_import(const QByteArray& bytes, OrderedMap<ParamRecord>& records) {
    // Invalid UTF-8 bytes decode to replacement characters here, so they can never match a code. A
    // BOM after the first one stays in the text as U+FEFF.
    QString text = QStringDecoder(QStringDecoder::Utf8)(bytes); // drops a leading BOM only
    // CR LF must be replaced before lone CR, so that CR LF ends one line while LF CR ends two.
    text.replace("\r\n", "\n").replace('\r', '\n');
    QStringList lines = text.split('\n');
    // A final line end does not start an extra line. For example, "a\n" splits into "a" and "",
    // and the last is dropped. Empty text splits into one empty string, which is dropped too,
    // leaving no lines.
    if (text.isEmpty() || text.endsWith('\n'))
        lines.removeLast();

    // Accepts optional blanks around the number, one leading plus and ASCII digits only. For
    // example, " +0006000 " becomes 6000. "+ 6000" fails, because the blank after the plus is not
    // stripped, and "-0" fails on its sign.
    const auto number = [](QString field) -> std::optional<quint16> {
        const auto blank = [](QChar c) { return QStringView(u" \t\v\f").contains(c); };
        while (!field.isEmpty() && blank(field.front()))
            field.remove(0, 1);
        while (!field.isEmpty() && blank(field.back()))
            field.chop(1);
        if (field.startsWith('+'))
            field.remove(0, 1);
        if (field.isEmpty() ||
            !std::all_of(field.begin(), field.end(), [](QChar c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        // Leading zeros go before the length check, so 300 zeros then 6000 pass, while 300 nines
        // fail on length before toUInt could overflow. A lone "0" is kept.
        while (field.size() > 1 && field.startsWith('0'))
            field.remove(0, 1);
        if (field.size() > 5 || field.toUInt() > 65535)
            return std::nullopt;
        return quint16(field.toUInt());
    };

    // A code given different values on its lines takes none of them: all its lines are bad.
    struct Given {
        QList<qint64> lines;
        QSet<quint16> values;
    };
    std::map<QString, Given> given;
    QList<qint64> bad;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Whichever of ';' and ',' comes first separates the fields. "P010;61450;60,00" splits on
        // ';', so its value "60,00" is not a number. "P010,61450,6000;" splits on ',', so its
        // value "6000;" fails.
        const qsizetype comma = lines[i].indexOf(','), semicolon = lines[i].indexOf(';');
        const QChar separator = semicolon >= 0 && (comma < 0 || semicolon < comma) ? ';' : ',';
        const QStringList fields = lines[i].split(separator);
        // The code must match a record exactly, with case and blanks included. Here the address
        // only has to be a number.
        if (fields.size() < 3 || !records.contains(fields[0]) || !number(fields[1]) ||
            !number(fields[2])) {
            bad.append(i + 1);
            continue;
        }
        // Read-only lines are neither bad nor recorded, whatever their value, as long as both
        // numbers parse.
        if (records.at(fields[0]).kind == KindReadOnly)
            continue;
        // Lines are grouped by code so that conflicts can be judged after the whole file is read.
        // std::map visits the codes in key order, which does not matter because bad is sorted at
        // the end.
        Given& g = given[fields[0]];
        g.lines.append(i + 1);
        g.values.insert(*number(fields[2]));
    }
    ConfigImportResult result;
    for (const auto& [code, g] : given) {
        ParamRecord& rec = records.at(code);
        // Two or more distinct values make every line of that code bad, including the repeats of
        // either value.
        if (g.values.size() > 1) {
            bad += g.lines;
            continue;
        }
        // The set has exactly one element here, so every line of the code gave this value.
        const quint16 v = *g.values.begin();
        // Both readings are needed for signed limits. For P402 (64536..1000) and v = 65535, the
        // unsigned test fails because 65535 > 1000, while the signed one holds because -1000 ≤ -1
        // ≤ 1000.
        const bool in_unsigned = rec.min_value <= v && v <= rec.max_value;
        const bool in_signed =
            qint16(rec.min_value) <= qint16(v) && qint16(v) <= qint16(rec.max_value);
        // Typing checks each digit of a digit-wise value against the upper limit's.
        const bool digits_within = [&] {
            // Digits are paired from the right. 19999 against 22222 fails on its last 9 > 2. 21
            // against 22222 compares 1 ≤ 2 and 2 ≤ 2, so it passes. A value with more digits than
            // the limit always fails.
            const QString typed = QString::number(v), limit = QString::number(rec.max_value);
            if (typed.size() > limit.size())
                return false;
            for (qsizetype i = 1; i <= typed.size(); ++i)
                if (typed[typed.size() - i] > limit[limit.size() - i])
                    return false;
            return true;
        }();
        // For digit-wise records, failing the digit check alone makes the lines bad. Passing it
        // still leaves the ordinary range check below.
        if (rec.kind == KindDigitwise && !digits_within)
            bad += g.lines;
        else if (in_unsigned || (rec.kind == KindSigned && in_signed)) {
            rec.edited_value = v;
            // differing counts codes whose taken value differs from the drive's value, once per
            // code however many lines gave it.
            result.differing += v != rec.device_value;
        } else
            bad += g.lines;
    }
    // Conflict lines were appended per code after the first pass, so the list is sorted into file
    // order before it is returned.
    std::sort(bad.begin(), bad.end());
    result.bad_lines = bad;
    return result;
}

// The fixed opening of import_summary's text. summary() compares whole strings against it.
const QString summary_head = QStringLiteral("Количествно отличных параметров: ");

} // namespace

class tst_config_file : public QObject {
    Q_OBJECT
private slots:
    void line_format_data();
    void line_format();
    void export_writes_drive_values_in_code_list_order();
    void export_reports_write_failure();
    void export_of_unknown_code_writes_nothing();
    void parse_keeps_code_as_written_data();
    void parse_keeps_code_as_written();
    void single_line_data();
    void single_line();
    void code_twice_data();
    void code_twice();
    void values_judged_against_the_limits_they_give_data();
    void values_judged_against_the_limits_they_give();
    void empty_file_has_no_lines();
    void configuration_lines_are_counted_data();
    void configuration_lines_are_counted();
    void line_ends_data();
    void line_ends();
    void junk_bytes();
    void many_bad_lines_are_counted_not_kept();
    void huge_lines();
    void two_million_lines();
    void read_failure_keeps_earlier_lines();
    void export_then_import();
    void factory_drive_goes_back_whole();
    void summary();
    void fuzz_against_plain_reading();
};

// The expected line is the code, the register in decimal (0xF00A = 61450), the raw value in
// decimal and a CR LF.
void tst_config_file::line_format_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("P010") << "P010" << 0xF00A << 5000 << QByteArray("P010,61450,5000\r\n");
    QTest::newRow("zero") << "PD06" << 0xFD06 << 0 << QByteArray("PD06,64774,0\r\n");
    // A raw 65535 is written unsigned, not as -1, even for a signed parameter.
    QTest::newRow("-1 raw") << "P402" << 0xF402 << 65535 << QByteArray("P402,62466,65535\r\n");
}

void tst_config_file::line_format() {
    QFETCH(QString, code);
    QFETCH(int, address);
    QFETCH(int, value);
    QFETCH(QByteArray, line);
    QCOMPARE(config_line(code, quint16(address), quint16(value)), line);
}

// The export writes each drive value (device_value), follows the CodeList order and includes
// read-only P000. The empty codes[4] ends the list, so codes[5] is never written.
void tst_config_file::export_writes_drive_values_in_code_list_order() {
    auto records = fixture();
    records.at("P010").edited_value = 6000; // edits not yet written are not exported
    records.at("P402").device_value = 65535;
    CodeList codes;
    codes[0] = "P000";
    codes[1] = "PA05";
    codes[2] = "P010";
    codes[3] = "P402";
    codes[5] = "P010"; // after the first empty entry: not written

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QString error;
    QVERIFY(write_config(out, codes, records, &error));
    QCOMPARE(out.data(), QByteArray("P000,61440,7\r\n"
                                    "PA05,64005,1021\r\n"
                                    "P010,61450,5000\r\n"
                                    "P402,62466,65535\r\n"));
    QVERIFY(error.isEmpty());
}

void tst_config_file::export_reports_write_failure() {
    CodeList codes;
    codes[0] = "P010";
    // A write-only device with no data, where every write fails.
    ChunkedDevice out({}, 1, -1, QIODevice::WriteOnly);
    QString error;
    QVERIFY(!write_config(out, codes, fixture(), &error));
    QCOMPARE(error, "нет места на диске"); // the system's reason, in Russian
    // The error pointer may be left out, and failure is still reported through the return value.
    QVERIFY(!write_config(out, codes, fixture())); // the reason is optional
}

void tst_config_file::export_of_unknown_code_writes_nothing() {
    CodeList codes;
    codes[0] = "P010";
    codes[1] = "P999";
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // P010 comes before the unknown P999, yet the buffer must stay empty. So no line may reach the
    // device until every code has been looked up.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, write_config(out, codes, fixture()));
    QVERIFY(out.data().isEmpty());
}

// parse_config_line works without a table: it keeps the code exactly as written, blanks, case and
// BOM included, and needs only three comma fields. A trailing comma is allowed ("extremes"), but a
// CR left at the end spoils the value, so line ends must be stripped before the call.
void tst_config_file::parse_keeps_code_as_written_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << QByteArray("P010,61450,5000") << true << "P010" << 61450 << 5000;
    QTest::newRow("lower case") << QByteArray("p010,1,2") << true << "p010" << 1 << 2;
    QTest::newRow("blank code") << QByteArray(" P010 ,1,2") << true << " P010 " << 1 << 2;
    QTest::newRow("empty code") << QByteArray(",1,2") << true << "" << 1 << 2;
    QTest::newRow("cyrillic code") << QByteArray("Р010,1,2") << true << "Р010" << 1 << 2;
    QTest::newRow("BOM kept in code")
        << QByteArray("\xEF\xBB\xBFP010,1,2") << true << QStringLiteral("\uFEFFP010") << 1 << 2;
    QTest::newRow("extremes") << QByteArray("x,0,65535,") << true << "x" << 0 << 65535;
    QTest::newRow("two fields") << QByteArray("P010,1") << false << "" << 0 << 0;
    QTest::newRow("empty") << QByteArray() << false << "" << 0 << 0;
    QTest::newRow("line end inside") << QByteArray("P010,1,2\r") << false << "" << 0 << 0;
}

void tst_config_file::parse_keeps_code_as_written() {
    QFETCH(QByteArray, line);
    QFETCH(bool, parses);
    QFETCH(QString, code);
    QFETCH(int, address);
    QFETCH(int, value);
    const auto parsed = parse_config_line(line);
    QCOMPARE(parsed.has_value(), parses);
    if (parses)
        QCOMPARE(*parsed, (ConfigLine{code, quint16(address), quint16(value)}));
}

void tst_config_file::single_line_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("reason"); // the start of the bad line's reason; empty: not bad
    QTest::addColumn<QString>("code");   // the record whose edited value changes, if any
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("differing");

    // A bad row expects no change to any record and a differing count of 0.
    const auto bad = [](const char* name, const QByteArray& line, const QString& reason) {
        QTest::newRow(name) << line << reason << QString() << 0 << 0;
    };
    const auto kept = [](const char* name, const QByteArray& line, const char* code, int value,
                         int differing) {
        QTest::newRow(name) << line << QString() << QString(code) << value << differing;
    };
    const QString unknown = QStringLiteral("неизвестный код");
    const QString fields = QStringLiteral("не хватает полей: нужны код, регистр и значение");
    const QString register_nan = QStringLiteral("регистр не число от 0 до 65535");
    const QString value_nan = QStringLiteral("значение не число от 0 до 65535");

    // A header line gets no special treatment: "code" is just an unknown code.
    bad("header line", "code,address,value", QStringLiteral("неизвестный код «code»"));
    bad("empty line", "", QStringLiteral("пустая строка"));
    bad("lower-case code", "p010,61450,6000", QStringLiteral("неизвестный код «p010»"));
    // Codes are matched verbatim, so a leading blank makes the code unknown.
    bad("blank before code", " P010,61450,6000", unknown);
    bad("unknown code", "P999,61450,6000", QStringLiteral("неизвестный код «P999»"));
    bad("unknown code alone", "P999", QStringLiteral("неизвестный код «P999»"));
    bad("code alone", "P010", fields);
    bad("two fields", "P010,61450", fields);
    bad("empty value", "P010,61450,", value_nan);
    bad("empty address", "P010,,6000", register_nan);
    bad("value above 65535", "P010,61450,65536", value_nan);
    bad("address above 65535", "P010,65536,6000", register_nan);
    bad("negative", "P010,61450,-1", value_nan);
    bad("negative zero", "P010,61450,-0", value_nan);
    bad("hundreds of digits", "P010,61450," + QByteArray(300, '9'), value_nan);
    bad("hex", "P010,61450,0x10", value_nan);
    bad("decimal point", "P010,61450,60.00", value_nan);
    bad("blank inside number", "P010,61450,60 00", value_nan);
    bad("plus then blank", "P010,61450,+ 6000", value_nan);
    bad("two signs", "P010,61450,++6000", value_nan);
    // The explicit length 16 keeps the NUL, which the const char* constructor would cut off.
    bad("NUL in code", QByteArray("P010\0,61450,6000", 16), unknown);
    bad("invalid UTF-8 in code", "P\xff"
                                 "10,61450,6000", unknown);
    // Reasons show raw values scaled to the grid's form with the locale's decimal comma. P010's
    // 32001 shows as 320,01.
    bad("above upper limit", "P010,61450,32001",
        QStringLiteral("P010: значение 320,01 вне пределов. Допустимо от 0,00 до 320,00."));
    // 64535 read as signed is -1001, which shows as -100,1, one step below P402's lower limit.
    bad("signed below -1000", "P402,62466,64535",
        QStringLiteral("P402: значение -100,1 вне пределов. Допустимо от -100,0 до 100,0."));
    bad("signed above 1000", "P402,62466,1001", QStringLiteral("P402: значение 100,1 вне пределов"));
    bad("signed written as -1", "P402,62466,-1", value_nan);
    bad("digitwise above upper limit", "PA05,64005,22223",
        QStringLiteral("PA05: значение 22223 вне пределов"));
    bad("read-only with a non-number", "P000,61440,abc", value_nan);
    bad("read-only with a bad address", "P000,x,7", register_nan);
    bad("read-only above 65535", "P000,61440,70000", value_nan);

    kept("accepted", "P010,61450,6000", "P010", 6000, 1);
    kept("equal to drive value", "P010,61450,5000", "P010", 5000, 0);
    kept("lower limit", "P010,61450,0", "P010", 0, 1);
    kept("upper limit", "P010,61450,32000", "P010", 32000, 1);
    kept("blanks and plus", "P010, 61450 , +6000 ", "P010", 6000, 1);
    kept("tabs", "P010,\t61450\t,\t6000\t", "P010", 6000, 1);
    // 300 leading zeros still parse, because they are stripped before the digit count is checked.
    kept("leading zeros", "P010,61450," + QByteArray(300, '0') + "6000", "P010", 6000, 1);
    kept("fourth field ignored", "P010,61450,6000,junk", "P010", 6000, 1);
    kept("empty fourth field", "P010,61450,6000,", "P010", 6000, 1);
    kept("many more fields", "P010,61450,6000,,-5,x", "P010", 6000, 1);
    // As a spreadsheet saves it where the decimal separator is a comma.
    kept("semicolons", "P010;61450;6000", "P010", 6000, 1);
    kept("semicolons and blanks", "P010; 61450 ;6000;", "P010", 6000, 1);
    bad("semicolons, unknown code", "P999;61450;6000", QStringLiteral("неизвестный код «P999»"));
    bad("semicolons, value with a decimal comma", "P010;61450;60,00", value_nan);
    bad("comma line, a semicolon in its value", "P010,61450,6000;", value_nan);
    // A register that is not the code's: the line was written for another parameter or edited
    // by hand, and its value cannot be trusted for this one.
    bad("register of another code", "P010,1,6000",
        QStringLiteral("регистр 1 не принадлежит коду P010 (его регистр 61450)"));
    bad("read-only with another code's register", "P000,61450,7",
        QStringLiteral("регистр 61450 не принадлежит коду P000 (его регистр 61440)"));
    // 65535 is -1 as a signed value, which lies inside -1000..1000, so it is accepted and differs
    // from the drive's 0.
    kept("signed -1 as 65535", "P402,62466,65535", "P402", 65535, 1);
    kept("signed -1000", "P402,62466,64536", "P402", 64536, 1);
    kept("signed 1000", "P402,62466,1000", "P402", 1000, 1);
    // 19999 is below 22222 as a number but is still refused, because its last digit 9 exceeds the
    // limit's 2.
    bad("digitwise digit above its limit", "PA05,64005,19999",
        QStringLiteral("PA05: значение 19999 вне пределов. Цифра 9"));
    kept("digitwise digits within", "PA05,64005,12022", "PA05", 12022, 1);
    // 21 is checked only against the last two digits of 22222.
    kept("digitwise shorter than its limit", "PA05,64005,21", "PA05", 21, 1);
    // Read-only lines are accepted silently: no record changes, no bad line and no difference are
    // counted.
    kept("read-only skipped", "P000,61440,9", "", 0, 0);
    kept("read-only skipped above limits", "P000,61440,65535", "", 0, 0);
}

// Appends CR LF to each row's line, then compares the whole table, so an edit to any other record
// would also fail the row. bad_reasons must run parallel to bad_lines.
void tst_config_file::single_line() {
    QFETCH(QByteArray, line);
    QFETCH(QString, reason);
    QFETCH(QString, code);
    QFETCH(int, value);
    QFETCH(int, differing);

    // Limits in a reason read as the grid shows them.
    const QLocale before;
    // The scope guard restores the locale even when a failed QCOMPARE returns early from the test,
    // so later tests do not inherit Russian formatting.
    QLocale::setDefault(QLocale(QLocale::Russian));
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    auto records = fixture();
    const auto result = import_bytes(line + "\r\n", records);

    auto expected = fixture();
    if (!code.isEmpty())
        expected.at(code).edited_value = quint16(value);
    QCOMPARE(contents(records), contents(expected));
    const bool bad = !reason.isEmpty();
    QCOMPARE(result.bad_lines, bad ? QList<qint64>{1} : QList<qint64>{});
    QCOMPARE(result.bad_reasons.size(), result.bad_lines.size());
    if (bad)
        QVERIFY2(result.bad_reasons.first().startsWith(reason),
                 qPrintable(result.bad_reasons.first()));
    QCOMPARE(result.differing, differing);
    QVERIFY(!result.read_error);
}

void tst_config_file::code_twice_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("p010");
    QTest::addColumn<int>("differing");
    QTest::addColumn<QStringList>("bad"); // "line: reason"
    // The reason names the first two differing lines with their values in grid form (6000 →
    // 60,00). %1 gets an extra phrase when there are more than two distinct values.
    const QString both = "P010 задан разными значениями: в строке 1 — 60,00, в строке 3 — "
                         "50,00%1; не взято ни одно";
    QTest::newRow("the same value: taken once")
        << QByteArray("P010,61450,6000\r\nP402,62466,65535\r\nP010,61450,6000\r\n") << 6000 << 2
        << QStringList{};
    QTest::newRow("two values: neither, both lines named")
        << QByteArray("P010,61450,6000\r\nP402,62466,65535\r\nP010,61450,5000\r\n") << 5000 << 1
        << QStringList{"1: " + both.arg(""), "3: " + both.arg("")};
    QTest::newRow("three values, one repeated")
        << QByteArray("P010,61450,6000\r\nx\r\nP010,61450,5000\r\nP010,61450,7000\r\n"
                      "P010,61450,6000\r\n")
        << 5000 << 0
        << QStringList{"1: " + both.arg(" и другими"), "2: неизвестный код «x»",
                       "3: " + both.arg(" и другими"), "4: " + both.arg(" и другими"),
                       "5: " + both.arg(" и другими")};
    // A refused value given twice is not a conflict. Each line is bad for its own range reason.
    QTest::newRow("a refused value twice: both lines bad")
        << QByteArray("P010,61450,40000\r\nP010,61450,40000\r\n") << 5000 << 0
        << QStringList{"1: P010: значение 400,00 вне пределов. Допустимо от 0,00 до 320,00.",
                       "2: P010: значение 400,00 вне пределов. Допустимо от 0,00 до 320,00."};
}

// A file says one thing for each code: a value repeated counts once, two values count as none.
void tst_config_file::code_twice() {
    QFETCH(QByteArray, text);
    QFETCH(int, p010);
    QFETCH(int, differing);
    QFETCH(QStringList, bad);
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Russian));
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    auto records = fixture();
    const auto result = import_bytes(text, records);
    QCOMPARE(records.at("P010").edited_value, p010);
    QCOMPARE(result.differing, differing);
    QStringList said;
    for (qsizetype i = 0; i < result.bad_lines.size(); ++i)
        said << QString("%1: %2").arg(result.bad_lines[i]).arg(result.bad_reasons[i]);
    QCOMPARE(said, bad);
    QCOMPARE(result.bad_count, bad.size());
}

// The drive's whole table at its factory values, limits derived from them.
OrderedMap<ParamRecord> drive_records() {
    // Takes the full table, makes the drive look as if it were fresh from the factory, then
    // derives the limits that depend on other parameters' values.
    OrderedMap<ParamRecord> records = qmr_param_set();
    for (auto& [code, rec] : records)
        rec.edited_value = rec.device_value = rec.factory_value;
    apply_dependent_limits(records, MissingCode::Fail);
    return records;
}

// The importer must judge each value against limits derived from the file's own values for the
// codes that bound it, whatever the line order. Factory values are accepted even outside their
// limits.
void tst_config_file::values_judged_against_the_limits_they_give_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<qint64>>("bad_lines");
    QTest::addColumn<QStringList>("kept"); // code=raw after the import
    using L = QList<qint64>;
    // Factory: P010 5000, P012 5000, P014 0, PA19 200, PA20 800, P845 310, P846 680.
    QTest::newRow("P012 and P014 both raised")
        << QByteArray("P010,61450,6000\nP012,61452,6000\nP014,61454,5500\n") << L{}
        << QStringList{"P010=6000", "P012=6000", "P014=5500"};
    QTest::newRow("the same, lower one first")
        << QByteArray("P014,61454,5500\nP012,61452,6000\nP010,61450,6000\n") << L{}
        << QStringList{"P010=6000", "P012=6000", "P014=5500"};
    QTest::newRow("P014 above the file's P012") << QByteArray("P012,61452,4000\nP014,61454,4500\n")
                                                << L{2} << QStringList{"P012=4000", "P014=0"};
    QTest::newRow("PA19 and PA20 both raised") << QByteArray("PA19,64019,900\nPA20,64020,950\n")
                                               << L{} << QStringList{"PA19=900", "PA20=950"};
    QTest::newRow("PA19 above the file's PA20") << QByteArray("PA19,64019,900\nPA20,64020,850\n")
                                                << L{1} << QStringList{"PA19=200", "PA20=850"};
    QTest::newRow("P845 and P846 both raised") << QByteArray("P846,63534,1000\nP845,63533,900\n")
                                               << L{} << QStringList{"P845=900", "P846=1000"};
    QTest::newRow("P010 lowered, everything under it")
        << QByteArray("P008,61448,3500\nP012,61452,4000\nP955,63799,400\nP010,61450,4000\n") << L{}
        << QStringList{"P008=3500", "P012=4000", "P955=400", "P010=4000"};
    QTest::newRow("P010 lowered below a file value")
        << QByteArray("P008,61448,4500\nP010,61450,4000\n") << L{1}
        << QStringList{"P008=5000", "P010=4000"};
    // With no P010 in the file, P955 is bounded by the drive's P010 of 5000, so 5500 is refused
    // and P955 keeps 1000.
    QTest::newRow("P955 above the drive's P010, raw")
        << QByteArray("P955,63799,5500\n") << L{1} << QStringList{"P955=1000"};
    QTest::newRow("P955 under the file's P010, raw")
        << QByteArray("P955,63799,5500\nP010,61450,6000\n") << L{} << QStringList{"P955=5500", "P010=6000"};
    QTest::newRow("factory P955 above a lowered P010")
        << QByteArray("P010,61450,800\nP955,63799,1000\n") << L{} << QStringList{"P010=800", "P955=1000"};
    QTest::newRow("factory P322 below its lower limit")
        << QByteArray("P322,62230,600\n") << L{} << QStringList{"P322=600"};
    // P322's factory 600 is accepted below its lower limit, but 601, which is not the factory
    // value, is refused.
    QTest::newRow("P322 below its lower limit, not factory")
        << QByteArray("P322,62230,601\n") << L{1} << QStringList{"P322=600"};
    // Digit-wise P007: 29's last digit 9 is above the limit's 4, so the line is refused, while 24
    // passes.
    QTest::newRow("digit-wise P007 digit above 34")
        << QByteArray("P007,61447,29\n") << L{1} << QStringList{"P007=0"};
    QTest::newRow("digit-wise P007 within")
        << QByteArray("P007,61447,24\n") << L{} << QStringList{"P007=24"};
    QTest::newRow("two values for one code: neither")
        << QByteArray("P012,61452,4500\nP012,61452,6000\n") << L{1, 2} << QStringList{"P012=5000"};
}

// Besides the expected values, the final loop checks that every non-read-only value, other than a
// factory value, lies within the limits in force after the import.
void tst_config_file::values_judged_against_the_limits_they_give() {
    QFETCH(QByteArray, file);
    QFETCH(QList<qint64>, bad_lines);
    QFETCH(QStringList, kept);
    auto records = drive_records();
    const auto result = import_bytes(file, records);
    QCOMPARE(result.bad_lines, bad_lines);
    QCOMPARE(result.bad_count, bad_lines.size());
    for (const QString& pair : kept) {
        const QStringList parts = pair.split('=');
        QCOMPARE(QString("%1=%2").arg(parts[0]).arg(records.at(parts[0]).edited_value), pair);
    }
    // Whatever stays agrees with the limits it gives.
    for (const auto& [code, rec] : records) {
        const QString where = code;
        if (rec.kind != KindReadOnly && rec.edited_value != rec.factory_value)
            QVERIFY2(rec.min_value <= rec.edited_value && rec.edited_value <= rec.max_value,
                     qPrintable(where));
    }
}

void tst_config_file::empty_file_has_no_lines() {
    auto records = fixture();
    const auto result = import_bytes({}, records);
    QCOMPARE(result.differing, 0);
    QVERIFY(result.bad_lines.isEmpty());
    QVERIFY(!result.read_error);
    QCOMPARE(contents(records), contents(fixture()));
}

// What tells a configuration file from any other: lines of known codes at their own registers,
// whatever the verdict on their values. The codes that took a value are named.
void tst_config_file::configuration_lines_are_counted_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("config_lines");
    QTest::addColumn<QStringList>("applied");
    QTest::newRow("empty") << QByteArray() << 0 << QStringList{};
    QTest::newRow("junk") << QByteArray("\x7f"
                                        "ELF\0\0,,\r\n\xff\xfe")
                          << 0 << QStringList{};
    // Little-endian UTF-16 puts a NUL after each character, so no code matches and nothing counts.
    QTest::newRow("UTF-16") << QByteArray("\xff\xfeP\0"
                                          "0\0"
                                          "1\0"
                                          "0\0,\0")
                            << 0 << QStringList{};
    // A known code at a register not its own does not count as a configuration line.
    QTest::newRow("only other registers") << QByteArray("P010,1,6000\n") << 0 << QStringList{};
    QTest::newRow("read-only line only") << QByteArray("P000,61440,9\n") << 1 << QStringList{};
    QTest::newRow("value refused") << QByteArray("P010,61450,40000\n") << 1 << QStringList{};
    // The x line is not counted, but both P010 lines are, giving 3. applied follows the table's
    // order, so P010 comes before PA05.
    QTest::newRow("two taken, table order")
        << QByteArray("PA05,64005,12022\nx\nP010,61450,6000\nP010,61450,6000\n") << 3
        << QStringList{"P010", "PA05"};
    QTest::newRow("two values for one code")
        << QByteArray("PA05,64005,12022\nP010,61450,6000\nP010,61450,6100\n") << 3
        << QStringList{"PA05"};
}

void tst_config_file::configuration_lines_are_counted() {
    QFETCH(QByteArray, text);
    QFETCH(int, config_lines);
    QFETCH(QStringList, applied);
    auto records = fixture();
    const auto result = import_bytes(text, records);
    QCOMPARE(result.config_lines, config_lines);
    QCOMPARE(result.applied, applied);
}

void tst_config_file::line_ends_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<qint64>>("bad_lines");
    QTest::addColumn<int>("p010");

    using L = QList<qint64>;
    QTest::newRow("LF") << QByteArray("P010,61450,6000\nx\nP402,62466,65535\n") << L{2} << 6000;
    QTest::newRow("CR") << QByteArray("P010,61450,6000\rx\rP402,62466,65535\r") << L{2} << 6000;
    QTest::newRow("CR LF") << QByteArray("P010,61450,6000\r\nx\r\nP402,62466,65535\r\n") << L{2}
                           << 6000;
    QTest::newRow("mixed, last line without end")
        << QByteArray("P010,61450,6000\r\nx\nP402,62466,65535\rP010,61450,6000") << L{2} << 6000;
    QTest::newRow("LF CR is two ends") << QByteArray("P010,61450,6000\n\rx") << L{2, 3} << 6000;
    QTest::newRow("CR CR LF is two ends")
        << QByteArray("x\r\r\nP010,61450,6000") << L{1, 2} << 6000;
    QTest::newRow("trailing empty line") << QByteArray("P010,61450,6000\r\n\r\n") << L{2} << 6000;
    // Four line ends give four empty lines, all bad. No line end follows the last one, so there is
    // no fifth line.
    QTest::newRow("only line ends") << QByteArray("\n\n\r\n\r") << L{1, 2, 3, 4} << 5000;
    QTest::newRow("BOM") << QByteArray("\xEF\xBB\xBFP010,61450,6000\r\n") << L{} << 6000;
    // A BOM at the start is skipped. What is left is empty, so there are no lines.
    QTest::newRow("BOM only") << QByteArray("\xEF\xBB\xBF") << L{} << 5000;
    QTest::newRow("BOM and line end") << QByteArray("\xEF\xBB\xBF\r\n") << L{1} << 5000;
    // Two bytes of a BOM are not a BOM, so they form a bad line.
    QTest::newRow("part of a BOM") << QByteArray("\xEF\xBB") << L{1} << 5000;
    // Only the first BOM is skipped. The second stays in front of the code, which then matches
    // nothing.
    QTest::newRow("BOM twice") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFP010,61450,6000") << L{1}
                               << 5000;
    QTest::newRow("BOM on a later line")
        << QByteArray("P010,61450,6000\n\xEF\xBB\xBFP010,61450,7000") << L{2} << 6000;
}

void tst_config_file::line_ends() {
    QFETCH(QByteArray, text);
    QFETCH(QList<qint64>, bad_lines);
    QFETCH(int, p010);
    // Pieces of one and two bytes split every CR LF and BOM between two reads.
    for (const qint64 piece : {qint64(1), qint64(2), qint64(1) << 20}) {
        auto records = fixture();
        ChunkedDevice in(text, piece);
        const auto result = import_config(in, records);
        QCOMPARE(result.bad_lines, bad_lines);
        QCOMPARE(records.at("P010").edited_value, p010);
    }
}

// Only the first summary_lines_listed bad line numbers are kept, while bad_count covers all 250.
// The bad lines are 1, 2, 3 and so on in a row, so the last kept number equals
// summary_lines_listed. The P010 line after them is still applied.
void tst_config_file::many_bad_lines_are_counted_not_kept() {
    auto records = fixture();
    const auto result = import_bytes(QByteArray("x\n").repeated(250) + "P010,61450,6000", records);
    QCOMPARE(result.bad_count, 250);
    QCOMPARE(result.bad_lines.size(), summary_lines_listed);
    QCOMPARE(result.bad_lines.last(), summary_lines_listed);
    QCOMPARE(records.at("P010").edited_value, 6000);
}

void tst_config_file::junk_bytes() {
    QByteArray junk;
    for (int i = 0; i < 4096; ++i)
        junk.append(char((i * 7919 + 13) % 256)); // every byte value, NUL and CR LF included
    const QByteArray text = QByteArray("\0\0\xff\xfe,\x80\xc0\xaf\0,\0\n", 12) +
                            "P010,61450,6000\n" + junk + "\nP402,62466,65535";

    auto records = fixture();
    const auto result = import_bytes(text, records);
    auto plain = fixture();
    const auto expected = plain_import(text, plain);
    QCOMPARE(result.bad_lines, expected.bad_lines);
    QCOMPARE(result.bad_lines.first(), 1);
    QVERIFY(!result.bad_lines.contains(2));
    QCOMPARE(records.at("P010").edited_value, 6000);
    QCOMPARE(records.at("P402").edited_value, 65535);
    QCOMPARE(result.differing, 2);
}

// Each of the four lines is 7 MiB long. The first has a huge ignored fourth field, the second a
// huge unknown code, the third 7 Mi blanks before its value and the fourth a value of 7 Mi digits,
// too long for a number.
void tst_config_file::huge_lines() {
    const qsizetype size = 7 * 1024 * 1024;
    const QByteArray text = "P010,61450,6000," + QByteArray(size, 'x') + "\r\n" + // fourth field
                            QByteArray(size, 'P') + ",1,1\r\n" +                  // code
                            "P402,62466," + QByteArray(size, ' ') + "65535\r\n" + // blanks
                            "PA05,64005," + QByteArray(size, '1');                // digits
    auto records = fixture();
    const auto result = import_bytes(text, records);
    QCOMPARE(result.bad_lines, (QList<qint64>{2, 4}));
    QCOMPARE(records.at("P010").edited_value, 6000);
    QCOMPARE(records.at("P402").edited_value, 65535);
    QCOMPARE(records.at("PA05").edited_value, 1021);
}

void tst_config_file::two_million_lines() {
    const qint64 count = 2'000'000;
    QByteArray text;
    // Each of the three line forms is exactly 17 bytes, so this reserves the whole text at once.
    text.reserve(count * 17);
    QList<qint64> bad_lines;
    qint64 differing = 0;
    for (qint64 i = 1; i <= count; ++i) {
        if (i % 500'000 == 0) {
            // 99999 is not a number up to 65535, so the line is bad before the conflict rule sees
            // it. P010's remaining lines all give 5000, so there is no conflict.
            text += "P010,61450,99999\n";
            bad_lines.append(i);
        } else if (i % 3 == 0) {
            // These lines end with a bare CR, so all three kinds of line end are mixed in one
            // file.
            text += "P402,62466,65535\r"; // differs from the drive: one parameter
            differing = 1;
        } else
            text += "P010,61450,5000\r\n";
    }
    auto records = fixture();
    const auto result = import_bytes(text, records);
    QCOMPARE(result.bad_lines, bad_lines);
    QCOMPARE(result.bad_count, bad_lines.size());
    QCOMPARE(result.differing, differing);
    QCOMPARE(records.at("P010").edited_value, 5000);
    QCOMPARE(records.at("P402").edited_value, 65535);
}

void tst_config_file::read_failure_keeps_earlier_lines() {
    const QByteArray text = "P010,61450,6000\r\nP402,62466,65535\r\nPA05,64005,1\r\n";
    auto records = fixture();
    // With 5-byte reads, the failure falls right after "PA05", so the third line is cut short and
    // the first two are complete.
    ChunkedDevice in(text, 5, text.indexOf("PA05") + 4);
    const auto result = import_config(in, records);
    QVERIFY(result.read_error);
    QCOMPARE(result.error, "ошибка ввода-вывода"); // the system's reason, in Russian
    QCOMPARE(records.at("P010").edited_value, 6000);
    QCOMPARE(records.at("P402").edited_value, 65535);
    QCOMPARE(records.at("PA05").edited_value, 1021); // the line cut short is not applied
}

void tst_config_file::export_then_import() {
    auto records = fixture();
    records.at("P402").device_value = 65535; // -1
    CodeList codes;
    // Fills the code list from the table's keys in order. The entries after the fourth stay empty
    // and end the list.
    std::transform(records.begin(), records.end(), codes.begin(),
                   [](const auto& entry) { return entry.first; });
    // Every edited value is moved off the drive value, so the import visibly has to restore each
    // one.
    for (auto& [code, rec] : records)
        rec.edited_value = rec.device_value + 1;

    QBuffer file;
    file.open(QIODevice::ReadWrite);
    QVERIFY(write_config(file, codes, records));
    // Rewinds to the start, so the import reads back what was just written.
    file.seek(0);
    const auto result = import_config(file, records);
    QCOMPARE(result.differing, 0);
    QVERIFY(result.bad_lines.isEmpty());
    for (const auto& [code, rec] : records)
        QCOMPARE(rec.edited_value, rec.kind == KindReadOnly ? 8 : rec.device_value);
}

// A drive at its factory values holds several values outside the table's limits (P322 and
// P904 below theirs, P307 above the P104 that bounds it, P955 beside P010): the drive ships
// with them, so its own file goes back in whole, and compares equal, and each can be typed.
void tst_config_file::factory_drive_goes_back_whole() {
    auto records = drive_records();
    QBuffer file;
    file.open(QIODevice::ReadWrite);
    QVERIFY(write_config(file, qmr_code_list(), records));

    file.seek(0);
    // A copy is imported, so compare_config below gets the untouched table.
    auto imported = records;
    const auto result = import_config(file, imported);
    QCOMPARE(result.bad_lines, QList<qint64>{});
    QCOMPARE(result.differing, 0);

    file.seek(0);
    const ConfigComparison compared =
        compare_config(file, records, OrderedMap<QString>{}, qmr_code_list(), QLocale());
    QCOMPARE(compared.import.bad_count, 0);
    QVERIFY(compared.differences.empty());

    // Each value lies outside its table limits. It is formatted as the grid shows it and typed
    // back, and must be accepted with the same raw value.
    for (const char* code : {"P307", "P322", "P904", "P955"}) {
        const ParamRecord& rec = imported.at(code);
        QCOMPARE(rec.edited_value, rec.factory_value);
        const QString typed = format_slot(rec, rec.factory_value, QLocale());
        const CheckedValue checked = check_typed_value(typed, rec, QLocale());
        QVERIFY2(checked.verdict == ValueVerdict::Accept, code);
        QCOMPARE(checked.raw, rec.factory_value);
    }
}

void tst_config_file::summary() {
    // The first argument is the number of differing parameters and the second the bad line numbers
    // shown. The third is their total count.
    QCOMPARE(import_summary(0, {}, 0), summary_head + "0. Некорректных строк в файле: 0");
    QCOMPARE(import_summary(12, {1, 7, 300}, 3),
             summary_head + "12. Некорректных строк в файле: 1, 7, 300");
    QCOMPARE(import_summary(0, {2}, 1), summary_head + "0. Некорректных строк в файле: 2");
    // A file of junk: the first hundred numbers and the count, not millions of numbers.
    QList<qint64> first;
    for (qint64 i = 1; i <= summary_lines_listed; ++i)
        first << i;
    // A list of summary_lines_listed numbers with a total of 2000000 must end with an ellipsis and
    // the total, and stay short.
    const QString text = import_summary(0, first, 2'000'000);
    QVERIFY(text.endsWith(", 99, 100, … (всего 2000000)"));
    QVERIFY(text.size() < 1000);
}

// Random files built from the pieces the format is made of, read in random pieces, must give
// what reading the whole file and splitting it gives.
void tst_config_file::fuzz_against_plain_reading() {
    // "," and "P010" appear more than once to make them likelier, so that random texts often form
    // real lines.
    static const QByteArray pieces[] = {
        ",",
        ",",
        ",",
        "\r",
        "\n",
        "\r\n",
        " ",
        "\t",
        "+",
        "-",
        "0",
        "1",
        "5",
        "6",
        "9",
        "P010",
        "P010",
        "P402",
        "P000",
        "PA05",
        "p010",
        "65535",
        "65536",
        "64536",
        "1000",
        QByteArray(1, '\0'),
        "\xEF\xBB\xBF",
        "\xFF",
        "\x80",
        "x",
        "P010,61450,6000\r\n",
    };
    // A fixed seed makes every round repeat exactly, so a failure can be reproduced.
    QRandomGenerator rng(20240611);
    for (int round = 0; round < 3000; ++round) {
        QByteArray text;
        const int length = int(rng.bounded(60));
        for (int i = 0; i < length; ++i)
            text += pieces[rng.bounded(int(std::size(pieces)))];

        auto records = fixture();
        // Reads of 1 to 9 bytes split line ends, BOMs and numbers at random places.
        ChunkedDevice in(text, 1 + rng.bounded(9));
        const auto result = import_config(in, records);
        auto plain = fixture();
        const auto expected = plain_import(text, plain);
        // The failing input is printed percent-encoded, so bytes such as NUL and CR show up
        // readably in the message.
        const QByteArray shown = text.toPercentEncoding();
        // The streaming reader keeps only the first summary_lines_listed bad lines, while its
        // count must match the reference's full list.
        QVERIFY2(result.bad_lines == expected.bad_lines.mid(0, summary_lines_listed),
                 shown.constData());
        QVERIFY2(result.bad_count == expected.bad_lines.size(), shown.constData());
        QVERIFY2(result.differing == expected.differing, shown.constData());
        QVERIFY2(contents(records) == contents(plain), shown.constData());
    }
}

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_config_file)
#include "tst_config_file.moc"
