// The HTW series file: codes, kinds, registers and the rows the drive documents.
#include "model/series/SeriesCatalog.h"

#include <QtTest>

#include <map>
#include <span>
#include <set>

namespace {

using Ranges = QList<std::pair<int, int>>; // inclusive index ranges within a group

// Builds "F" plus the two-digit group and two-digit index for each index of each inclusive range,
// in the order given. For example, group 2 with {{27, 27}, {29, 30}} gives F0227, F0229, F0230.
// The expected lists below rely on this order matching the table's order.
QStringList f_codes(int group, const Ranges& ranges) {
    QStringList codes;
    for (const auto& [first, last] : ranges)
        for (int index = first; index <= last; ++index)
            codes << QString::asprintf("F%02d%02d", group, index);
    return codes;
}

// The family's own 251 rows, keyed by F-codes, ahead of the P-rows it shares with QMR.
std::span<const ParamDef> htw_f_rows() {
    // The catalog is loaded once, in a static, for every test. Each span returned points into its
    // params, so the spans stay valid for the whole run. Every test counts on the F-rows being
    // exactly the first 251 rows.
    static const auto htw = SeriesCatalog::shipped("htw");
    return std::span<const ParamDef>(htw->params).first(251);
}

QStringList codes_of(std::span<const ParamDef> rows) {
    QStringList codes;
    for (const ParamDef& row : rows)
        codes << row.code;
    return codes;
}

// Searches the F-rows only, in a linear scan, so a P-code is never found. Returns nullptr for an
// absent code. The pointer refers into the static catalog.
const ParamDef* find(const QString& code) {
    for (const ParamDef& row : htw_f_rows())
        if (code == row.code)
            return &row;
    return nullptr;
}

// The kind the drive documents; a row whose limits are unknown is shown read-only on top.
quint16 documented_kind(const ParamDef& row) {
    // An unverified row is stored as read-only (values_have_the_shape_of_the_drive checks this),
    // so its sign flag is what recovers the documented kind.
    if (!row.unverified)
        return row.kind;
    return row.is_signed ? KindSigned : KindUnsigned;
}

// Clearing def leaves only the numeric slots. Two records from different ParamDefs then compare
// equal when their register values all match.
ParamRecord slots_of(const ParamDef& row) {
    ParamRecord rec = row.record();
    rec.def = nullptr;
    return rec;
}

quint16 register_by_rule(const QString& code) {
    // Group and index are read as decimal numbers and put in the middle and low byte. For example,
    // F0560 gives 0xF000 + 5 * 0x100 + 60 = 0xF53C, not 0xF560.
    return quint16(0xF000 + code.mid(1, 2).toInt() * 0x100 + code.mid(3, 2).toInt());
}

// These are codes whose register breaks the rule. Three of them land on a register another code
// gets by the rule: F0209 and F0210 on those of F0109 and F0110, and F0503 on that of F0502.
const std::map<QString, quint16> register_exceptions = {
    {"F0209", 0xF109}, {"F0210", 0xF10A}, {"F0227", 0xF11B}, {"F0229", 0xF11D}, {"F0230", 0xF11E},
    {"F0231", 0xF11F}, {"F0232", 0xF120}, {"F0233", 0xF121}, {"F0236", 0xF124}, {"F0503", 0xF502},
    {"F0666", 0xF643}, {"F0667", 0xF644}, {"F0668", 0xF645}, {"F0669", 0xF646},
};

} // namespace

class tst_htw_table : public QObject {
    Q_OBJECT
private slots:
    void groups_data();
    void groups();
    void whole_table_in_group_order();
    void kinds();
    void registers();
    void shared_registers_data();
    void shared_registers();
    void documented_rows_data();
    void documented_rows();
    void values_have_the_shape_of_the_drive();
};

// Each row gives a group, its row count and the ranges of indices present. The count is the sum of
// the range sizes; for group 00 it is 2 + 19 + 1 + 4 = 26.
void tst_htw_table::groups_data() {
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("rows");
    QTest::addColumn<Ranges>("ranges");
    QTest::newRow("00") << 0 << 26 << Ranges{{0, 1}, {3, 21}, {23, 23}, {25, 28}};
    QTest::newRow("01") << 1 << 16 << Ranges{{0, 15}};
    QTest::newRow("02") << 2 << 18 << Ranges{{0, 10}, {27, 27}, {29, 33}, {36, 36}};
    QTest::newRow("03") << 3 << 22 << Ranges{{0, 10}, {13, 16}, {23, 24}, {26, 26}, {28, 31}};
    QTest::newRow("04") << 4 << 15 << Ranges{{0, 11}, {13, 15}};
    QTest::newRow("05") << 5 << 55 << Ranges{{0, 24}, {26, 53}, {56, 56}, {60, 60}};
    QTest::newRow("06") << 6 << 62 << Ranges{{0, 55}, {64, 69}};
    QTest::newRow("07") << 7 << 21 << Ranges{{0, 4}, {6, 10}, {12, 22}};
    QTest::newRow("08") << 8 << 14 << Ranges{{0, 0}, {2, 14}};
    QTest::newRow("09") << 9 << 2 << Ranges{{0, 1}};
}

void tst_htw_table::groups() {
    QFETCH(int, group);
    QFETCH(int, rows);
    QFETCH(Ranges, ranges);
    QStringList in_group;
    // The group is the two digits after "F", compared as a number.
    for (const QString& code : codes_of(htw_f_rows()))
        if (code.mid(1, 2).toInt() == group)
            in_group << code;
    // The count check fails with just the two sizes, before the list comparison shows which codes
    // differ.
    QCOMPARE(in_group.size(), rows);
    QCOMPARE(in_group, f_codes(group, ranges));
}

void tst_htw_table::whole_table_in_group_order() {
    const QStringList codes = codes_of(htw_f_rows());
    // 251 is the sum of the group counts in groups_data: 26+16+18+22+15+55+62+21+14+2.
    QCOMPARE(codes.size(), 251);
    QCOMPARE(codes.first(), "F0000");
    QCOMPARE(codes.last(), "F0901");
    QStringList sorted = codes;
    // A plain string sort gives group-then-index order because the codes are fixed-width and
    // zero-padded.
    sorted.sort();
    QCOMPARE(codes, sorted);
    // The set is as large as the list only when no code repeats.
    QCOMPARE(QSet<QString>(codes.begin(), codes.end()).size(), codes.size());
}

void tst_htw_table::kinds() {
    // The read-only list holds 27 codes from group 05 and 8 from group 08, which makes the 35
    // checked below.
    const QStringList read_only = f_codes(5, {{27, 53}}) + f_codes(8, {{0, 0}, {7, 11}, {13, 14}});
    const QStringList signed_rows = f_codes(3, {{26, 26}}) + f_codes(6, {{19, 19},
                                                                         {21, 21},
                                                                         {24, 24},
                                                                         {28, 31},
                                                                         {33, 33},
                                                                         {40, 41},
                                                                         {43, 55},
                                                                         {64, 66},
                                                                         {68, 68}});
    // The four kinds add up to the whole table: 179 + 35 + 28 + 9 = 251.
    const QStringList digitwise =
        f_codes(5, {{21, 24}}) + f_codes(6, {{10, 11}, {38, 39}}) + f_codes(7, {{6, 6}});

    // Codes are appended in table order, so each list can be compared directly with a
    // group-ordered expected list.
    std::map<quint16, QStringList> by_kind;
    for (const ParamDef& row : htw_f_rows())
        by_kind[documented_kind(row)] << row.code;
    // Exactly four keys means no row has a documented kind outside these four.
    QCOMPARE(by_kind.size(), 4u);
    QCOMPARE(by_kind[KindUnsigned].size(), 179);
    QCOMPARE(by_kind[KindReadOnly], read_only);
    QCOMPARE(by_kind[KindSigned], signed_rows);
    QCOMPARE(by_kind[KindDigitwise], digitwise);
    QCOMPARE(read_only.size(), 35);
    QCOMPARE(signed_rows.size(), 28);
    QCOMPARE(digitwise.size(), 9);
}

void tst_htw_table::registers() {
    int exceptions = 0;
    std::map<quint16, QStringList> by_register;
    for (const ParamDef& row : htw_f_rows()) {
        const QString code = row.code;
        const auto exception = register_exceptions.find(code);
        const bool is_exception = exception != register_exceptions.end();
        // The bool adds as 0 or 1, so this counts the rows found in register_exceptions.
        exceptions += is_exception;
        QCOMPARE(row.address, is_exception ? exception->second : register_by_rule(code));
        by_register[row.address] << code;
    }
    QCOMPARE(exceptions, 14);
    // This shows the decimal reading on a code with an index above 9.
    QCOMPARE(register_by_rule("F0560"), 0xF53C); // the index is read as a decimal number

    // A register is shared when more than one code maps to it. Each list is in table order, so
    // F0109 comes before F0209.
    std::set<QStringList> shared;
    for (const auto& [address, codes] : by_register)
        if (codes.size() > 1)
            shared.insert(codes);
    QCOMPARE(shared,
             (std::set<QStringList>{{"F0109", "F0209"}, {"F0110", "F0210"}, {"F0502", "F0503"}}));
}

void tst_htw_table::shared_registers_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("address");
    QTest::newRow("0xF109") << "F0109"
                            << "F0209" << 0xF109;
    QTest::newRow("0xF10A") << "F0110"
                            << "F0210" << 0xF10A;
    QTest::newRow("0xF502") << "F0502"
                            << "F0503" << 0xF502;
}

// One register under two codes holds one value, so both rows must judge it alike.
void tst_htw_table::shared_registers() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, address);
    // Both codes must be among the F-rows; QVERIFY stops the test before a null pointer is
    // dereferenced.
    const ParamDef* a = find(first);
    const ParamDef* b = find(second);
    QVERIFY(a && b);
    QCOMPARE(a->address, address);
    // The two rows must agree in every slot, factory value and limits included, not only in the
    // address.
    QCOMPARE(slots_of(*a), slots_of(*b));
    // The second code of a pair names the first as the code it shares with; the first code's field
    // is not checked.
    QCOMPARE(b->shares_register_with, first);
}

void tst_htw_table::documented_rows_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("factory");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    // The helper adds one named data row per code, keeping each entry on one line.
    const auto row = [](const char* code, int address, int decimals, int kind, int factory, int min,
                        int max) {
        QTest::newRow(code) << QString(code) << address << decimals << kind << factory << min
                            << max;
    };
    row("F0000", 0xF000, 0, 0, 2, 0, 2);
    row("F0003", 0xF003, 2, 0, 5000, 5000, 59900);
    row("F0010", 0xF00A, 2, 0, 5000, 0, 59900);
    row("F0011", 0xF00B, 0, 0, 2, 1, 2);
    row("F0012", 0xF00C, 1, 0, 1, 0, 65000);
    row("F0015", 0xF00F, 1, 0, 0, 0, 2);
    row("F0017", 0xF011, 1, 0, 40, 5, 160);
    row("F0023", 0xF017, 0, 0, 0, 0, 150);
    row("F0028", 0xF01C, 0, 0, 0, 0, 2);
    // F0521 to F0524, F0610, F0611, F0638, F0639 and F0706 are among kinds()' digit-wise rows.
    row("F0521", 0xF515, 0, 3, 0, 0, 22222);
    row("F0522", 0xF516, 0, 3, 0, 0, 22010);
    row("F0523", 0xF517, 0, 3, 0, 0, 22200);
    row("F0524", 0xF518, 0, 3, 0, 0, 222);
    row("F0610", 0xF60A, 0, 3, 0, 0, 11111);
    row("F0611", 0xF60B, 0, 3, 0, 0, 11111);
    row("F0638", 0xF626, 1, 3, 321, 111, 555);
    row("F0639", 0xF627, 1, 3, 0, 0, 111);
    row("F0706", 0xF706, 0, 3, 0, 0, 1111);
}

void tst_htw_table::documented_rows() {
    QFETCH(QString, code);
    QFETCH(int, address);
    QFETCH(int, decimals);
    QFETCH(int, kind);
    QFETCH(int, factory);
    QFETCH(int, min);
    QFETCH(int, max);
    const ParamDef* row = find(code);
    QVERIFY(row);
    // Only verified rows carry documented limits, so an unverified row here fails before its slots
    // are compared.
    QVERIFY(!row->unverified);
    // The record is built by position. The second and fourth slots are expected to be zero for
    // every listed row.
    QCOMPARE(slots_of(*row), (ParamRecord{quint16(address), 0, quint16(decimals), 0, quint16(kind),
                                         quint16(factory), quint16(min), quint16(max)}));
}

void tst_htw_table::values_have_the_shape_of_the_drive() {
    for (const ParamDef& row : htw_f_rows()) {
        const QByteArray code = row.code.toLatin1();
        // Every F-row is expected to have an empty description.
        QVERIFY2(row.description.isEmpty(), code);
        // Limits are known for group 00 and the digit-wise rows only.
        const bool reported = row.kind == KindReadOnly && !row.unverified;
        // A row is unverified exactly when it is not a verified read-only row, not in group 00,
        // and not digit-wise. For example, an unsigned row in group 06 is unverified, while F0527
        // is not.
        QCOMPARE(row.unverified, !reported && !code.startsWith("F00") &&
                                     documented_kind(row) != KindDigitwise);
        if (row.unverified) {
            QCOMPARE(row.kind, KindReadOnly);
            // Unverified rows carry no values, so all three are zero.
            QVERIFY2(row.factory_value == 0 && row.min_value == 0 && row.max_value == 0, code);
            continue;
        }
        QVERIFY2(row.decimals <= 4, code);
        // F0806 is the only row with four decimals.
        QCOMPARE(row.decimals == 4, code == "F0806");
        switch (row.kind) {
        case KindReadOnly:
            QVERIFY2(row.factory_value == 0 && row.min_value == 0 && row.max_value == 0, code);
            break;
        case KindSigned: {
            // Signed limits are stored as raw 16-bit words. Read as qint16, a word such as 0xFF9C
            // becomes -100, so min < 0 < max can hold.
            const auto min = qint16(row.min_value), max = qint16(row.max_value);
            QVERIFY2(min < 0 && max > 0, code);
            QVERIFY2(min <= qint16(row.factory_value) && qint16(row.factory_value) <= max, code);
            break;
        }
        default:
            // For the other kinds the unsigned 16-bit values must bracket the factory value, and
            // min must be strictly below max.
            QVERIFY2(row.min_value <= row.factory_value && row.factory_value <= row.max_value,
                     code);
            QVERIFY2(row.min_value < row.max_value, code);
        }
    }
}

QTEST_GUILESS_MAIN(tst_htw_table)
#include "tst_htw_table.moc"
