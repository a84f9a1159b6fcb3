// The QMR series as its file gives it: codes, order, registers, kinds and the given rows.
#include "model/line/ParamSet.h"
#include "model/series/SeriesCatalog.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <algorithm>

namespace {

// Linear search over the series rows by code. It returns nullptr when the code is absent, and
// description turns that into "<missing>" so a failed compare shows the lookup failed.
const ParamDef* find_row(const QString& code) {
    for (const ParamDef& row : qmr_series().params) {
        if (row.code == code)
            return &row;
    }
    return nullptr;
}

QString description(const QString& code) {
    const ParamDef* row = find_row(code);
    return row ? row->description : QStringLiteral("<missing>");
}

// The second character is read as a hex digit, so "PA28" gives group 10 and "PD02" gives 13.
int group_of(const QString& code) {
    return code.mid(1, 1).toInt(nullptr, 16);
}
// The third and fourth characters are read as decimal, so "PA28" gives 28, not 0x28.
int index_of(const QString& code) {
    return code.mid(2, 2).toInt();
}

// "P000–P019, P021" -> P000, P001, ..., P019, P021
QStringList expand_codes(const QString& text) {
    QStringList codes;
    for (const QString& part : text.split(QStringLiteral(", "))) {
        // Ranges are split on an en dash, not a hyphen. A single code has one part, so its first
        // and last coincide and it yields itself.
        const QStringList ends = part.split(QChar(u'–'));
        // The prefix is taken from the range's start, so both ends must share a group: "P025–P027"
        // gives P025, P026, P027.
        const QString prefix = ends.first().left(2);
        const int last = index_of(ends.last());
        for (int index = index_of(ends.first()); index <= last; ++index)
            codes << prefix + QString::number(index).rightJustified(2, u'0');
    }
    return codes;
}

// Returned as a set so that comparisons ignore row order.
QSet<QString> codes_of_kind(quint16 kind) {
    QSet<QString> codes;
    for (const ParamDef& row : qmr_series().params) {
        if (row.kind == kind)
            codes.insert(row.code);
    }
    return codes;
}

QSet<QString> code_set(const QString& text) {
    const QStringList codes = expand_codes(text);
    return {codes.begin(), codes.end()};
}

// Codes in catalog row order, which differs from the code list only at P010.
QStringList row_codes() {
    QStringList codes;
    for (const ParamDef& row : qmr_series().params)
        codes << row.code;
    return codes;
}

} // namespace

// Checks the rows of qmr_series() and the codes of qmr_code_list() against fixed expectations:
// codes, order, registers, kinds, limits and descriptions.
class tst_qmr_table : public QObject {
    Q_OBJECT
private slots:
    void codeList();
    void codesPerGroup_data();
    void codesPerGroup();
    void rowsFollowCodeListExceptP010();
    void countsPerKindAndDecimals();
    void registers();
    void rowsByKind();
    void descriptions();
    void givenRows_data();
    void givenRows();
    void groupC();
    void openRowsOfGroups3ToA();
};

void tst_qmr_table::codeList() {
    const CodeList list = qmr_code_list();
    static const QRegularExpression code_form(QStringLiteral("^P[0-9A-F][0-9]{2}$"));
    QSet<QString> seen;
    // The first 304 slots each hold a code of the form P, a hex group digit and two decimal
    // digits. Every code is unique and none is in group 2, B, E or F.
    for (int i = 0; i < 304; ++i) {
        QVERIFY2(code_form.match(list[i]).hasMatch(), qPrintable(list[i]));
        QVERIFY2(!seen.contains(list[i]), qPrintable(list[i]));
        seen.insert(list[i]);
        QVERIFY2(!QStringLiteral("2BEF").contains(list[i][1]), qPrintable(list[i]));
    }
    // The remaining slots up to code_list_size must be empty.
    for (int i = 304; i < code_list_size; ++i)
        QVERIFY2(list[i].isEmpty(), qPrintable(QString::number(i)));
    QCOMPARE(list[0], QStringLiteral("P000"));
    QCOMPARE(list[303], QStringLiteral("PD06"));
    // In the code list, entries 7 to 10 run in plain numeric order; the rows order them
    // differently.
    QCOMPARE(QStringList(list.begin() + 7, list.begin() + 11),
             QStringList({"P007", "P008", "P009", "P010"}));
}

// Each row gives a group's count and its codes as ranges. The counts add up to 304
// (25+11+15+23+12+16+14+50+52+27+52+7), which matches codeList.
void tst_qmr_table::codesPerGroup_data() {
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("codes");
    QTest::newRow("0") << "0" << 25 << "P000–P019, P021, P023, P025–P027";
    QTest::newRow("1") << "1" << 11 << "P100–P110";
    QTest::newRow("3") << "3" << 15 << "P300–P311, P318, P322, P323";
    QTest::newRow("4") << "4" << 23 << "P400–P404, P410–P417, P428–P432, P435–P439";
    // Group 5 checks out as 4 + 3 + 3 + 2 = 12 codes.
    QTest::newRow("5") << "5" << 12 << "P502, P504, P506, P507, P509–P511, P518–P520, P522, P523";
    QTest::newRow("6") << "6" << 16 << "P600–P615";
    QTest::newRow("7") << "7" << 14 << "P701–P714";
    QTest::newRow("8") << "8" << 50 << "P800–P810, P814, P816–P822, P825–P855";
    QTest::newRow("9") << "9" << 52
                       << "P900–P924, P927–P934, P937–P944, P947, P949, P954, P955, P959–P965";
    QTest::newRow("A") << "A" << 27 << "PA00–PA13, PA15–PA24, PA26–PA28";
    QTest::newRow("C") << "C" << 52 << "PC00–PC51";
    QTest::newRow("D") << "D" << 7 << "PD00–PD06";
}

// Checks three things: that the range text expands to the stated count, the code list filtered by
// group in list order, and the row codes filtered by prefix. The rows are sorted first so that
// P010's move does not matter here.
void tst_qmr_table::codesPerGroup() {
    QFETCH(QString, group);
    QFETCH(int, rows);
    QFETCH(QString, codes);

    const QStringList expected = expand_codes(codes);
    QCOMPARE(expected.size(), rows);

    const CodeList list = qmr_code_list();
    QStringList in_list;
    for (const QString& code : list) {
        // Empty slots give an empty mid, so they never match a group.
        if (code.mid(1, 1) == group)
            in_list << code;
    }
    QCOMPARE(in_list, expected);

    QStringList in_rows = row_codes().filter(QRegularExpression(QStringLiteral("^P") + group));
    in_rows.sort();
    QCOMPARE(in_rows, expected);
}

void tst_qmr_table::rowsFollowCodeListExceptP010() {
    const CodeList list = qmr_code_list();
    QStringList expected(list.begin(), list.begin() + 304);
    // indexOf gives 10 for P010 and 8 for P008. Moving item 10 to 8 yields P006, P007, P010, P008,
    // P009, P011, which the mid(6, 6) check below confirms.
    expected.move(expected.indexOf("P010"), expected.indexOf("P008"));

    const QStringList codes = row_codes();
    QCOMPARE(codes.size(), 304);
    QCOMPARE(codes, expected);
    QCOMPARE(codes.mid(6, 6), QStringList({"P006", "P007", "P010", "P008", "P009", "P011"}));
    QCOMPARE(codes.last(), QStringLiteral("PD06"));
}

void tst_qmr_table::countsPerKindAndDecimals() {
    QList<int> kinds(4);
    QList<int> decimals(5);
    for (const ParamDef& row : qmr_series().params) {
        // Bounds are checked before counting, so an unexpected kind or decimals value fails the
        // test instead of indexing past the list.
        QVERIFY2(row.kind < kinds.size() && row.decimals < decimals.size(), qPrintable(row.code));
        ++kinds[row.kind];
        ++decimals[row.decimals];
    }
    // The kinds add up to 304 (240+35+22+7), and so do the decimals (129+105+63+6+1); exactly one
    // row has four decimals.
    QCOMPARE(kinds, QList<int>({240, 35, 22, 7}));
    QCOMPARE(decimals, QList<int>({129, 105, 63, 6, 1}));
    const auto four = std::ranges::find_if(qmr_series().params,
                                           [](const ParamDef& row) { return row.decimals == 4; });
    QCOMPARE(four->code, QLatin1String("P706"));
}

void tst_qmr_table::registers() {
    QSet<quint16> seen;
    for (const ParamDef& row : qmr_series().params) {
        const QString code = row.code;
        // Index is decimal, so P010 maps to 0xF000 + 10 = 0xF00A and PA28 to 0xF000 + 0xA00 + 28 =
        // 0xFA1C. P523 is the one exception, at 0xF510 instead of 0xF517.
        const int expected =
            code == "P523" ? 0xF510 : 0xF000 + group_of(code) * 0x100 + index_of(code);
        QCOMPARE(int(row.address), expected);
        QVERIFY2(!seen.contains(row.address), qPrintable(row.code));
        seen.insert(row.address);
    }
    QCOMPARE(int(find_row("P010")->address), 0xF00A);
    QCOMPARE(int(find_row("PA28")->address), 0xFA1C);
    // 0xFD02 written in decimal is 64770.
    QCOMPARE(int(find_row("PD02")->address), 64770);
}

void tst_qmr_table::rowsByKind() {
    // The read-only set holds 1+5+2+11+8+8 = 35 codes, the signed set 16+6 = 22 and the digitwise
    // set 7. These match the counts for kinds 1, 2 and 3.
    QCOMPARE(codes_of_kind(KindReadOnly),
             code_set("P000, P707–P711, P713, P714, P914–P924, P927–P934, P937–P944"));
    QCOMPARE(codes_of_kind(KindSigned), code_set("PC00–PC15, P414, P416, P429, P431, P510, P511"));
    QCOMPARE(codes_of_kind(KindDigitwise), code_set("P007, PC17, P438, P522, P912, P947, P949"));

    for (const ParamDef& row : qmr_series().params) {
        if (row.kind == KindReadOnly) {
            // Read-only rows have limits of 0 to 0, and a factory value of 0 except P000, which
            // has 1.
            const int factory = row.code == QLatin1String("P000") ? 1 : 0;
            QCOMPARE(int(row.factory_value), factory);
            QCOMPARE(int(row.min_value), 0);
            QCOMPARE(int(row.max_value), 0);
        } else if (row.kind == KindSigned) {
            // Signed limits are stored in 16 unsigned bits: a min of 64536 read as qint16 is 64536
            // − 65536 = −1000.
            QCOMPARE(int(qint16(row.min_value)), -1000);
            QCOMPARE(int(row.max_value), 1000);
        }
    }
}

void tst_qmr_table::descriptions() {
    // Texts are compared exactly as stored, including the embedded newline, the tab, the trailing
    // space and P504's empty text.
    QCOMPARE(description("P916"), QStringLiteral("Ошибка 1\n (последняя)"));
    QCOMPARE(description("P959"),
             QStringLiteral("Выбор действия при\tкратковременном отключения питания"));
    QCOMPARE(description("P025"), QStringLiteral("Достиж. частоты за время разг/зам. "));
    QCOMPARE(description("P504"), QString());
    QCOMPARE(description("P954"),
             QStringLiteral(
                 "Выбор частоты для непрерывного режима работы в параметрах (P9-47) и (P9-49)"));

    // Each pair shares the same text.
    for (const auto& [first, second] :
         {std::pair{"P522", "P523"}, std::pair{"P610", "P611"}, std::pair{"P842", "P843"}})
        QCOMPARE(description(first), description(second));
    QCOMPARE(description("P522"), QStringLiteral("Выбор типа логики для выходов"));
    QCOMPARE(description("P610"), QStringLiteral("Режим останова"));
    QCOMPARE(description("P842"), QStringLiteral("Отсчет времени"));
}

void tst_qmr_table::givenRows_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("factory");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("text");

    // Adds one data row named after its code, with its columns in the order declared above.
    const auto row = [](const char* code, int address, int decimals, int kind, int factory, int min,
                        int max, const QString& text) {
        QTest::newRow(code) << QString::fromLatin1(code) << address << decimals << kind << factory
                            << min << max << text;
    };
    row("P000", 0xF000, 0, 1, 1, 0, 0, QStringLiteral("Тип ПЧ"));
    row("P007", 0xF007, 0, 3, 0, 0, 34, QStringLiteral("Взаимодействие А и В"));
    row("P010", 0xF00A, 2, 0, 5000, 0, 32000, QStringLiteral("Максимальная частотота, Гц"));
    row("P015", 0xF00F, 1, 0, 60, 5, 160, QStringLiteral("Несущая частота, кГц"));
    row("P105", 0xF105, 0, 0, 1, 1, 65535,
        QStringLiteral("Номин. скорость вращ. двигателя, об/мин"));
    // P322 and P904 have a factory value of 600, below their minimum of 2000; openRowsOfGroups3ToA
    // exempts exactly these two.
    row("P322", 0xF316, 1, 0, 600, 2000, 20000,
        QStringLiteral("Напряжение срабатывания защиты на ЗПТ, В"));
    // Signed rows store −1000 as its 16-bit pattern, 64536.
    row("P414", 0xF40E, 1, 2, 0, 64536, 1000,
        QStringLiteral("Опорный сигнал, соответствующий нижнему пределу аналогового входа AI1"));
    row("P523", 0xF510, 0, 0, 0, 0, 1, QStringLiteral("Выбор типа логики для выходов"));
    row("P611", 0xF60B, 2, 0, 0, 0, 32000, QStringLiteral("Режим останова"));
    row("P706", 0xF706, 4, 0, 10000, 1, 65000,
        QStringLiteral("Коэффициент отображения скорости электродвигателя"));
    row("P712", 0xF70C, 0, 0, 21, 20, 23,
        QStringLiteral(
            "Количество разрядов после запятой для отображения скорости электродвигателя"));
    row("P904", 0xF904, 1, 0, 600, 2000, 20000,
        QStringLiteral("Порог срабатывания защиты при перенапряжении"));
    row("P930", 0xF91E, 2, 1, 0, 0, 0,
        QStringLiteral("Состояние входных клемм при возникновении ошибки 2"));
    row("PA20", 0xFA14, 1, 0, 800, 0, 1000,
        QStringLiteral("Отклонение для переключения между параметрами ПИД-управления 2"));
    row("PC00", 0xFC00, 1, 2, 0, 64536, 1000,
        QStringLiteral("Скорость ступени 0 многоступенчатого режима или ПЛК"));
    row("PC18", 0xFC12, 0, 0, 0, 0, 65000, QStringLiteral("Время выполнения ступени 0 (ПЛК)"));
    row("PC19", 0xFC13, 0, 0, 0, 0, 3,
        QStringLiteral("Вариант времени разгона/замедления для ступени 0 (ПЛК)"));
    row("PD02", 0xFD02, 0, 0, 1, 0, 247,
        QStringLiteral("Локальный адрес устройства в сети Modbus RTU"));
    row("PD06", 0xFD06, 0, 0, 0, 0, 1,
        QStringLiteral("Разрешение токовых величин при считывании данных по протоколу Modbus RTU"));
}

// Only code is fetched here; QTEST reads each remaining column by name.
void tst_qmr_table::givenRows() {
    QFETCH(QString, code);
    const ParamDef* row = find_row(code);
    QVERIFY(row);
    // Through the record the model is built from, so the slot order is checked as well.
    const ParamRecord record = row->record();
    QTEST(int(record.address), "address");
    // Neither device_value nor edited_value is filled from the row, so both start at 0.
    QCOMPARE(int(record.device_value), 0);
    QTEST(int(record.decimals), "decimals");
    QCOMPARE(int(record.edited_value), 0);
    QTEST(int(record.kind), "kind");
    QTEST(int(record.factory_value), "factory");
    QTEST(int(record.min_value), "min");
    QTEST(int(record.max_value), "max");
    QTEST(row->description, "text");
}

// Group C is the drive's multi-speed / PLC block: 16 signed stage speeds, two mode
// selectors, then stage time and acceleration variant in pairs.
void tst_qmr_table::groupC() {
    for (int index = 0; index <= 51; ++index) {
        const QString code = QStringLiteral("PC%1").arg(index, 2, 10, QChar(u'0'));
        const ParamDef* row = find_row(code);
        QVERIFY2(row, qPrintable(code));
        int decimals = 0;
        int kind = KindUnsigned;
        int min = 0;
        int max = 0;
        QString text;
        if (index <= 15) {
            decimals = 1;
            kind = KindSigned;
            // 64536 is −1000 in 16 bits, as with the signed rows in rowsByKind.
            min = 64536;
            max = 1000;
            text =
                QStringLiteral("Скорость ступени %1 многоступенчатого режима или ПЛК").arg(index);
        } else if (index == 16) {
            max = 2;
            text = QStringLiteral("Режим окончания цикла ПЛК");
        } else if (index == 17) {
            kind = KindDigitwise;
            max = 11;
            text = QStringLiteral("Действие ПЛК при отключении питания или останове");
        } else if (index <= 49 && index % 2 == 0) {
            decimals = index == 18 ? 0 : 1;
            max = 65000;
            text = QStringLiteral("Время выполнения ступени %1 (ПЛК)").arg((index - 18) / 2);
        } else if (index <= 49) {
            max = 3;
            text = QStringLiteral("Вариант времени разгона/замедления для ступени %1 (ПЛК)")
                       .arg((index - 19) / 2);
        } else if (index == 50) {
            max = 1;
            text = QStringLiteral("Единицы измерения времени выполнения ступеней");
        } else {
            max = 6;
            text = QStringLiteral("Источник задания скорости ступени 0");
        }
        QCOMPARE(int(row->decimals), decimals);
        QCOMPARE(int(row->kind), kind);
        QCOMPARE(int(row->factory_value), 0);
        QCOMPARE(int(row->min_value), min);
        QCOMPARE(int(row->max_value), max);
        QCOMPARE(row->description, text);
    }
}

// Outside the rows the drive documents individually, every kind-0 row of groups 3 to A starts
// at 0, has at most three decimals and a factory value inside its limits.
void tst_qmr_table::openRowsOfGroups3ToA() {
    // The exempt sets name rows whose minimum is not 0 and rows whose factory value lies below
    // their minimum.
    const QSet<QString> lower_limit_not_zero =
        code_set("P318, P322, P412, P602, P706, P712, P901, P902, P904, P906, P908, P911, "
                 "P960, P962, PA06, PA16");
    const QSet<QString> factory_below_min = code_set("P322, P904");

    for (const ParamDef& row : qmr_series().params) {
        const QString code = row.code;
        // Groups 0, 1, C and D are skipped, as are rows of any kind other than unsigned.
        if (QStringLiteral("01CD").contains(code[1]) || row.kind != KindUnsigned)
            continue;
        // P706 is the single four-decimal row, so it is exempt from the limit of three.
        if (code != "P706")
            QVERIFY2(row.decimals <= 3, qPrintable(row.code));
        if (!lower_limit_not_zero.contains(code))
            QVERIFY2(row.min_value == 0, qPrintable(row.code));
        if (!factory_below_min.contains(code))
            QVERIFY2(row.min_value <= row.factory_value && row.factory_value <= row.max_value,
                     qPrintable(row.code));
        // P504 is exempt because its description is empty.
        if (code != "P504")
            QVERIFY2(!row.description.trimmed().isEmpty(), qPrintable(row.code));
    }
}

QTEST_GUILESS_MAIN(tst_qmr_table)
#include "tst_qmr_table.moc"
