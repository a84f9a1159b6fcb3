// The device model without a drive: construction, the shared records, lookups, value text and
// the dependent limits.
#include "model/base/DecimalText.h"
#include "model/series/DependentLimits.h"
#include "model/line/ParamSet.h"
#include "model/changes/QMR_data.h"
#include "model/base/ValueCheck.h"
#include "tests/QmrLineTables.h"

#include <QtTest>

namespace {

// Collects the codes in the order the map iterates them. The tests compare this order, and check
// that it survives replacing a record.
QStringList map_keys(const QMR_data& model) {
    QStringList keys;
    for (const auto& [code, rec] : model.param_QMR)
        keys << code;
    return keys;
}

} // namespace

// Each test builds its own QMR_data, so edits made in one test never carry over to another.
class tst_model : public QObject {
    Q_OBJECT
private slots:
    // With the default locale set to Russian, QLocale() formats with a comma. That is why the
    // expected value texts below read "-100,0" rather than "-100.0".
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian)); }

    void new_model_is_empty_of_drive_values() {
        QMR_data model;
        // param_dis describes the same 304 codes that param_QMR holds.
        QCOMPARE(model.param_QMR.size(), 304u);
        QCOMPARE(model.param_dis.size(), 304u);
        for (const auto& [code, rec] : model.param_QMR) {
            QCOMPARE(rec.device_value, 0);
            QCOMPARE(rec.edited_value, 0);
        }
        // The code list has more slots than codes. The first 304 are filled, ending at index 303
        // with PD06, and slots from 304 up to at least 399 are empty.
        const CodeList& codes = model.return_name_param();
        QCOMPARE(std::count_if(codes.begin(), codes.end(),
                               [](const QString& c) { return !c.isEmpty(); }),
                 304);
        QVERIFY(codes[303] == "PD06" && codes[304].isEmpty() && codes[399].isEmpty());
        // A new model starts with three zeros in arr_data. A write through write_param_file later
        // adds to this, as records_are_shared_not_copied shows.
        QCOMPARE(model.arr_data, std::vector<quint16>({0, 0, 0}));
        QVERIFY(!model.modbusCluent_QMR.Connected());
    }

    void maps_iterate_in_insertion_order() {
        QMR_data model;
        const QStringList keys = map_keys(model);
        // P010 comes before P008, so the order is the order of insertion, not the sorted one.
        QCOMPARE(keys.mid(0, 12), QStringList({"P000", "P001", "P002", "P003", "P004", "P005",
                                               "P006", "P007", "P010", "P008", "P009", "P011"}));
        QCOMPARE(keys.last(), "PD06");
        QStringList dis_keys;
        for (const auto& [code, text] : model.param_dis)
            dis_keys << code;
        QCOMPARE(dis_keys, keys);
    }

    void records_are_shared_not_copied() {
        QMR_data model;
        // return_dict_array hands out a reference to the stored record. The edit is therefore seen
        // by the next lookup, not lost in a copy.
        model.return_dict_array("P015").edited_value = 77;
        QCOMPARE(model.return_dict_array("P015").edited_value, 77);
        // write_param_file sets the record's edited value and also adds it to arr_data, at index 3
        // after the three starting zeros.
        model.write_param_file("P010", 4000);
        QCOMPARE(model.return_dict_array("P010").edited_value, 4000);
        QCOMPARE(model.arr_data.at(3), 4000);
        // Replacing a record keeps its place in the order.
        model.param_QMR.insert("P010", ParamRecord{});
        // P000 to P007 take indices 0 to 7, so P010 stays ninth, at index 8, after its record is
        // replaced.
        QCOMPARE(map_keys(model).indexOf("P010"), 8);
        // The code list the window keeps is the model's own.
        QCOMPARE(&model.return_name_param(), &model.arr_name_param);
    }

    void unknown_code_fails_and_changes_nothing() {
        QMR_data model;
        const QStringList before = map_keys(model);
        // An unknown code throws and inserts nothing. Lookups are case-sensitive, so "p010" fails
        // even though "P010" exists.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, model.return_dict_array("P020"));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, model.return_dict_dis("p010"));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, model.write_param_file("PE00", 1));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, model.read_address(""));
        QCOMPARE(map_keys(model), before);
        // The address comes from the code's record. P010 gives 0xF00A, the address
        // tst_modbus_client writes to.
        QCOMPARE(model.read_address("P010"), 0xF00Au);
        QCOMPARE(model.read_address("P523"), 0xF510u);
    }

    void first_connection_copies_every_drive_value() {
        QMR_data model;
        // Each record gets a distinct value from 1 to 304, so a record copied from the wrong place
        // would show up as a mismatch.
        quint16 v = 1;
        for (auto& [code, rec] : model.param_QMR)
            rec.device_value = v++;
        model.first_conncetion();
        for (const auto& [code, rec] : model.param_QMR)
            QCOMPARE(rec.edited_value, rec.device_value);
        // The read-only P707 is copied like any other record.
        QCOMPARE(model.return_dict_array("P707").edited_value,
                 model.return_dict_array("P707").device_value);
    }

    void value_text_data() {
        QTest::addColumn<int>("raw");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        // The raw value 64536 read as signed is 64536 - 65536 = -1000, and one decimal place makes
        // it -100,0.
        QTest::newRow("signed -100,0") << 64536 << 1 << int(KindSigned) << "-100,0";
        QTest::newRow("unsigned 655,35") << 65535 << 2 << int(KindUnsigned) << "655,35";
        QTest::newRow("no grouping") << 65535 << 0 << int(KindUnsigned) << "65535";
        QTest::newRow("signed -1") << 65535 << 0 << int(KindSigned) << "-1";
        QTest::newRow("0,05") << 5 << 2 << int(KindUnsigned) << "0,05";
        // A digit-wise value is laid out like a number with decimal places: 505 with one decimal
        // gives 50,5.
        QTest::newRow("50,5") << 505 << 1 << int(KindDigitwise) << "50,5";
        QTest::newRow("four decimals") << 10000 << 4 << int(KindUnsigned) << "1,0000";
        // A read-only record is shown as unsigned, so 65535 stays 65535 instead of becoming -1.
        QTest::newRow("read-only unsigned") << 65535 << 0 << int(KindReadOnly) << "65535";
    }
    void value_text() {
        QFETCH(int, raw);
        QFETCH(int, decimals);
        QFETCH(int, kind);
        QFETCH(QString, text);
        ParamRecord rec;
        rec.decimals = quint16(decimals);
        rec.kind = quint16(kind);
        // Only the decimals and kind fields are set on this record. Those are what the formatting
        // depends on.
        QCOMPARE(format_slot(rec, quint16(raw), QLocale()), text);
    }

    // Either separator is a decimal point under every locale; what is not a number stays so.
    void typed_numbers_under_every_locale_data() {
        QTest::addColumn<QString>("typed");
        // An empty optional means the text must be rejected as not a number.
        QTest::addColumn<std::optional<qint64>>("hundredths"); // none: not a number
        const std::optional<qint64> no_number;
        QTest::newRow("comma") << "60,5" << std::optional<qint64>(6050);
        QTest::newRow("dot") << "60.5" << std::optional<qint64>(6050);
        QTest::newRow("negative dot") << "-0.25" << std::optional<qint64>(-25);
        QTest::newRow("negative comma, blanks") << " -0,25 " << std::optional<qint64>(-25);
        QTest::newRow("no whole part") << ".5" << std::optional<qint64>(50);
        QTest::newRow("no fraction") << "7," << std::optional<qint64>(700);
        // Extra digits are cut off, not rounded: 1.299 scaled to hundredths gives 129, not 130.
        QTest::newRow("cut, not rounded") << "1.299" << std::optional<qint64>(129);
        QTest::newRow("integer") << "320" << std::optional<qint64>(32000);
        QTest::newRow("both separators") << "1.000,5" << no_number;
        QTest::newRow("two dots") << "1.2.3" << no_number;
        // A blank used for grouping is refused, even under locales whose own group separator is a
        // blank.
        QTest::newRow("group blank") << "1 000" << no_number;
        QTest::newRow("lone separator") << "," << no_number;
        QTest::newRow("letters") << "5a" << no_number;
        QTest::newRow("empty") << "" << no_number;
    }
    void typed_numbers_under_every_locale() {
        QFETCH(QString, typed);
        QFETCH(std::optional<qint64>, hundredths);
        // The five locales cover both comma and dot decimal separators, including ones where the
        // other mark groups digits. Every row must come out the same under each of them.
        for (const QLocale& locale : {QLocale(QLocale::Russian), QLocale::c(),
                                      QLocale(QLocale::English, QLocale::UnitedStates),
                                      QLocale(QLocale::German), QLocale(QLocale::French)}) {
            const auto parsed = DecimalText::parse(typed, locale);
            QVERIFY2(parsed.has_value() == hundredths.has_value(), qPrintable(locale.name()));
            // scaled(2) expresses the parsed number in hundredths, so 60,5 becomes 6050.
            if (parsed)
                QCOMPARE(parsed->scaled(2), *hundredths);
        }
    }
    void typed_value_in_the_grid_under_every_locale() {
        QMR_data model;
        // P015 has one decimal, so 12.3 is stored as raw 123.
        const ParamRecord& rec = model.return_dict_array("P015"); // 0,5 .. 16,0
        for (const QLocale& locale : {QLocale(QLocale::Russian), QLocale::c()}) {
            for (const char* typed : {"12.3", "12,3"}) {
                const CheckedValue checked = check_typed_value(typed, rec, locale);
                QVERIFY2(checked.verdict == ValueVerdict::Accept, typed);
                QCOMPARE(checked.raw, 123);
            }
            // 16.1 is one tenth above P015's upper limit of 16,0, so it is out of range rather
            // than invalid.
            QCOMPARE(int(check_typed_value("16.1", rec, locale).verdict),
                     int(ValueVerdict::OutOfRange));
        }
    }

    void max_frequency_bounds_the_frequencies() {
        QMR_data model;
        // Raising P010 to 6000 and applying the rules must give each listed frequency an upper
        // limit of 6000.
        model.write_param_file("P010", 6000);
        model.change_anothe_param();
        for (const char* code : {"P008", "P012", "P013", "P021", "P302", "P800", "P809", "P810",
                                 "P819", "P825", "P826", "P828", "P830", "P832", "P849", "PA08"})
            QCOMPARE(model.return_dict_array(code).max_value, 6000);
    }

    // Limits in the target's own units; selectors and currents are not bounded by a frequency.
    void rule_limits_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("max_text");
        // P955 takes P010's raw value as the drive does: its factory 100,0 Hz lies under 500,0.
        QTest::newRow("P955 raw, one decimal") << "P010" << 5000 << "P955" << 5000 << "500,0";
        QTest::newRow("P955 raw, every digit") << "P010" << 6019 << "P955" << 6019 << "601,9";
        QTest::newRow("P955 from 0") << "P010" << 0 << "P955" << 0 << "0,0";
        QTest::newRow("P955 from the table's top")
            << "P010" << 32000 << "P955" << 32000 << "3200,0";
        // P610 is a 0..1 selector and P103 is a current. Neither takes an upper limit from P010.
        QTest::newRow("P610 keeps 0..1") << "P010" << 6000 << "P610" << 1 << "1";
        QTest::newRow("P103 keeps its table") << "P010" << 6000 << "P103" << 65535 << "655,35";
        // P110 takes P103's raw value 777 and shows it with P103's two decimals, as 7,77.
        QTest::newRow("P110 follows P103") << "P103" << 777 << "P110" << 777 << "7,77";
        QTest::newRow("P008 same decimals") << "P010" << 4321 << "P008" << 4321 << "43,21";
        // PA20's edited value becomes PA19's upper limit: 650 with one decimal gives 65,0.
        QTest::newRow("PA19 follows PA20") << "PA20" << 650 << "PA19" << 650 << "65,0";
    }
    void rule_limits() {
        QFETCH(QString, source);
        QFETCH(int, value);
        QFETCH(QString, target);
        QFETCH(int, max);
        QFETCH(QString, max_text);
        QMR_data model;
        model.write_param_file(source, quint16(value));
        model.change_anothe_param();
        const ParamRecord& rec = model.return_dict_array(target);
        // The raw limit is compared first, then its text formatted in the target's own decimals.
        QCOMPARE(rec.max_value, max);
        QCOMPARE(format_slot(rec, rec.max_value, QLocale()), max_text);
    }

    // What the engineer is told when a typed value is refused, and the factory value that is
    // always taken, against the table's limits.
    void typed_value_verdicts_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("detail");
        const int accept = int(ValueVerdict::Accept), out = int(ValueVerdict::OutOfRange);
        // P007's limit 34 is checked digit by digit from the right. In 15 the digit 5 is above the
        // 4 of 34, so the value is refused even though 15 is below 34.
        QTest::newRow("digit above the limit's")
            << "P007"
            << "15" << out
            << "Цифра 5 в разряде 1 справа больше цифры 4 верхнего предела 34. "
               "Допустимо от 0 до 34.";
        QTest::newRow("tens digit")
            << "P912"
            << "2" << out
            << "Цифра 2 в разряде 1 справа больше цифры 1 верхнего предела 11. "
               "Допустимо от 0 до 11.";
        QTest::newRow("above the upper limit") << "P010"
                                               << "320,01" << out << "Допустимо от 0,00 до 320,00.";
        // P322's factory value of 60,0 lies below its lower limit of 200,0. The message states the
        // range and adds that the factory value is always allowed.
        QTest::newRow("below a limit the factory value breaks")
            << "P322"
            << "100" << out
            << "Допустимо от 200,0 до 2000,0. Заводское значение 60,0 допустимо всегда.";
        const int invalid = int(ValueVerdict::Invalid);
        QTest::newRow("letters, two decimals")
            << "P010"
            << "abc" << invalid
            << "Ожидается число с 2 знаками после запятой. Допустимо от 0,00 до 320,00.";
        QTest::newRow("two separators, one decimal")
            << "P015"
            << "1,2.3" << invalid
            << "Ожидается число с одним знаком после запятой. Допустимо от 0,5 до 16,0.";
        QTest::newRow("fraction for an integer") << "P007"
                                                 << "1,2" << invalid
                                                 << "Ожидаются только цифры, не больше, чем у "
                                                    "верхнего предела 34. Допустимо от 0 до 34.";
        QTest::newRow("digit-wise, too long") << "P912"
                                              << "011" << invalid
                                              << "Ожидаются только цифры, не больше, чем у "
                                                 "верхнего предела 11. Допустимо от 0 до 11.";
        // The factory value is accepted despite the range, but 60,1 next to it is not.
        QTest::newRow("the factory value itself") << "P322"
                                                  << "60" << accept << "";
        QTest::newRow("near the factory value")
            << "P322"
            << "60,1" << out
            << "Допустимо от 200,0 до 2000,0. Заводское значение 60,0 допустимо всегда.";
    }
    void typed_value_verdicts() {
        QFETCH(QString, code);
        QFETCH(QString, typed);
        QFETCH(int, verdict);
        QFETCH(QString, detail);
        QMR_data model;
        const ParamRecord& rec = model.return_dict_array(code);
        const CheckedValue checked = check_typed_value(typed, rec, QLocale());
        QCOMPARE(int(checked.verdict), verdict);
        // An Accept verdict can only come from the factory-value row, so raw is compared with
        // factory_value. The other verdicts each build their message through their own detail
        // function.
        if (checked.verdict == ValueVerdict::Accept)
            QCOMPARE(checked.raw, rec.factory_value);
        else if (checked.verdict == ValueVerdict::Invalid)
            QCOMPARE(invalid_detail(rec, QLocale()), detail);
        else
            QCOMPARE(out_of_range_detail(rec, typed, checked, QLocale()), detail);
    }

    void rules_follow_edited_values_and_clamp_nothing() {
        QMR_data model;
        // All of these values go in as edited values first. change_anothe_param then derives every
        // limit from them, whatever the order of the writes.
        model.write_param_file("P012", 5000);
        model.write_param_file("P010", 4000);
        model.write_param_file("P014", 1000);
        model.write_param_file("P303", 3000);
        model.write_param_file("P305", 2000);
        model.write_param_file("P307", 1500);
        model.write_param_file("P104", 5000);
        model.write_param_file("P103", 777);
        // A device value that disagrees with the edited one changes nothing: P014's upper limit
        // below still follows P012's edited 5000.
        model.return_dict_array("P012").device_value = 9; // device values play no part
        model.change_anothe_param();
        const auto& p012 = model.return_dict_array("P012");
        QCOMPARE(p012.edited_value, 5000); // above its new upper limit, not clamped
        // P012 is bounded by P010 above and by P014 below. Its edited 5000 is left above its new
        // upper limit of 4000.
        QCOMPARE(p012.max_value, 4000);
        QCOMPARE(p012.min_value, 1000);
        QCOMPARE(model.return_dict_array("P014").max_value, 5000);
        QCOMPARE(model.return_dict_array("P013").min_value, 1000);
        const auto& p305 = model.return_dict_array("P305");
        // P305 takes its lower limit from P303 (3000) and its upper one from P307 (1500). Crossed
        // limits are not put in order.
        QCOMPARE(p305.min_value, 3000); // lower limit above the upper one, left as it is
        QCOMPARE(p305.max_value, 1500);
        QCOMPARE(model.return_dict_array("P307").max_value, 5000);
        QCOMPARE(model.return_dict_array("P110").max_value, 777);
        QCOMPARE(model.return_dict_array("P103").max_value, 65535); // not bounded by P010
        // P104 raises P307's upper limit to 5000. P104 itself keeps its table maximum.
        QCOMPARE(model.return_dict_array("P104").max_value, 32000); // P104 bounds only P307
    }

    void file_import_restores_table_limits() {
        QMR_data model;
        model.write_param_file("P010", 6000);
        model.write_param_file("P014", 500);
        model.write_param_file("P012", 4500);
        model.change_anothe_param();
        // read_new_file puts back the table limits, including those change_anothe_param set from
        // P010, P014 and P012, while the edited values stay as they are.
        model.read_new_file();
        const auto& p012 = model.return_dict_array("P012");
        QCOMPARE(p012.min_value, 0);
        QCOMPARE(p012.max_value, 32000);
        QCOMPARE(model.return_dict_array("P014").max_value, 32000); // every limit: the file's
        QCOMPARE(model.return_dict_array("P103").max_value, 65535);
        QCOMPARE(model.return_dict_array("P610").max_value, 1);
        QCOMPARE(model.return_dict_array("P110").min_value, 1);
        QCOMPARE(model.return_dict_array("P110").max_value, 65535);
        QCOMPARE(model.return_dict_array("P845").max_value, 1100);
        // Applying the rules again gives P012 the range 500..6000 from the edited values that
        // survived the import.
        model.change_anothe_param();
        QCOMPARE(p012.min_value, 500);
        QCOMPARE(p012.max_value, 6000);
    }

    void restored_limits_are_the_listed_values_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        // These rows list the expected table limits per code. The final loop of the test compares
        // every writable parameter with its def limits as well.
        for (const char* code : {"P010", "P008", "P012", "P013", "P021", "P104", "P302", "P303",
                                 "P305", "P307", "P611", "P800", "P809", "P810", "P819", "P825",
                                 "P826", "P828", "P830", "P832", "P849", "P851", "PA08"})
            QTest::newRow(code) << code << 0 << 32000;
        QTest::newRow("P011") << "P011" << 0 << 5;
        QTest::newRow("P110") << "P110" << 1 << 65535;
        for (const char* code : {"P413", "P415", "P955", "PA19", "PA20"})
            QTest::newRow(code) << code << 0 << 1000;
        for (const char* code : {"P428", "P430"})
            QTest::newRow(code) << code << 0 << 5000;
        for (const char* code : {"P845", "P846"})
            QTest::newRow(code) << code << 0 << 1100;
    }
    void restored_limits_are_the_listed_values() {
        QFETCH(QString, code);
        QFETCH(int, min);
        QFETCH(int, max);
        QMR_data model;
        // Every writable record first gets a nonsense range. Only read_new_file can bring the
        // expected limits back.
        for (auto& [c, rec] : model.param_QMR)
            if (rec.kind != KindReadOnly)
                model.cgange_max_min(0x12345, -1, c); // low 16 bits: 0x2345 and 65535
        // P001 holding 0x2345 shows that the nonsense limits really were written before the
        // import.
        QCOMPARE(model.return_dict_array("P001").min_value, 0x2345);
        model.read_new_file();
        QCOMPARE(model.return_dict_array(code).min_value, min);
        QCOMPARE(model.return_dict_array(code).max_value, max);
        // Every writable parameter is put back to the series file's limits.
        for (const auto& [c, rec] : model.param_QMR)
            if (rec.kind != KindReadOnly)
                QCOMPARE(std::pair(rec.min_value, rec.max_value),
                         std::pair(rec.def->min_value, rec.def->max_value));
    }

    void communication_parameters_select_line_settings() {
        const int rates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600};
        for (quint16 v = 0; v < 9; ++v)
            QCOMPARE(baud_for_pd00(v), std::optional<int>(rates[v]));
        // Values outside the table give no rate rather than a guessed one.
        QVERIFY(!baud_for_pd00(9));
        // PD01 picks parity and stop bits together. Value 3, which client_bank puts next to PD00,
        // gives no parity with one stop bit.
        const std::pair<SerialParity, SerialStopBits> formats[] = {
            {SerialParity::None, SerialStopBits::Two},
            {SerialParity::Even, SerialStopBits::One},
            {SerialParity::Odd, SerialStopBits::One},
            {SerialParity::None, SerialStopBits::One}};
        for (quint16 v = 0; v < 4; ++v) {
            QCOMPARE(format_for_pd01(v)->parity, formats[v].first);
            QCOMPARE(format_for_pd01(v)->stop_bits, formats[v].second);
        }
        QVERIFY(!format_for_pd01(4));
    }

    void rules_skip_codes_a_map_lacks() {
        // The full parameter set is copied only so its records can seed a map that holds just
        // three codes.
        const OrderedMap<ParamRecord> all = qmr_param_set();
        OrderedMap<ParamRecord> partial;
        for (const char* code : {"PA19", "PA20", "PA08"})
            partial.insert(code, all.at(code));
        partial.at("PA19").edited_value = 200;
        partial.at("PA20").edited_value = 800;
        // With Skip, a rule whose source or target is missing from the map is passed over instead
        // of failing. PA19 and PA20 still bound each other.
        apply_dependent_limits(partial, MissingCode::Skip);
        QCOMPARE(partial.at("PA19").max_value, 800);
        QCOMPARE(partial.at("PA20").min_value, 200);
        // PA08 keeps its table maximum of 32000 because its source, P010, is not in the map.
        QCOMPARE(partial.at("PA08").max_value, 32000); // its source P010 is missing
        // Restoring with Skip puts PA19 back to its table maximum of 1000.
        restore_table_limits(partial, MissingCode::Skip);
        QCOMPARE(partial.at("PA19").max_value, 1000);
        // With Fail, the same missing P010 throws std::out_of_range instead of being passed over.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range,
                                 apply_dependent_limits(partial, MissingCode::Fail));
    }
};

// Unlike tst_modbus_client, this runs under a full application object.
QTEST_MAIN(tst_model)
#include "tst_model.moc"
