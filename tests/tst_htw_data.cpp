// The second drive family's model: its map of F-rows and shared P-rows, and one whole read.
#include "model/changes/HTW_data.h"
#include "model/changes/QMR_data.h"
#include "model/series/SeriesCatalog.h"
#include "sim/DriveSim.h"

#include <QtTest>

namespace {

// The family's read-only rows: F0527–F0553, F0800, F0807–F0811, F0813, F0814 and the P-rows
// that are read-only in QMR too.
bool read_only_code(const QString& code) {
    if (code.startsWith(u'P'))
        return qmr_series().find(code)->kind == KindReadOnly;
    const int n = code.mid(1).toInt();
    return (n >= 527 && n <= 553) || n == 800 || (n >= 807 && n <= 811) || n == 813 || n == 814;
}

} // namespace

class tst_htw_data : public QObject {
    Q_OBJECT
private slots:
    void record_map_holds_f_rows_then_shared_p_rows() {
        HTW_data htw;
        QCOMPARE(htw.param.size(), 387u);
        QCOMPARE(htw.param.entry(0).first, "F0000");
        QCOMPARE(htw.param.entry(250).first, "F0901");
        QCOMPARE(htw.param.entry(251).first, "P902");
        QCOMPARE(htw.param.entry(386).first, "PD06");
        QCOMPARE(htw.return_dict_array("F0209").address, 0xF109);
        QCOMPARE(htw.return_dict_array("F0109").address, 0xF109);
        QCOMPARE(htw.return_dict_array("F0503").address, 0xF502);
        QCOMPARE(htw.return_dict_array("F0502").address, 0xF502);
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, htw.return_dict_array("P010"));
        // The family's kinds as the drive documents them: 62 read-only, 44 signed, 13 digit-wise;
        // rows whose limits are unknown are shown read-only on top of that.
        int read_only = 0, is_signed = 0, digitwise = 0, unverified = 0;
        for (const auto& [code, rec] : htw.param) {
            read_only += rec.kind == KindReadOnly && !rec.def->unverified;
            is_signed += rec.def->is_signed;
            digitwise += rec.kind == KindDigitwise;
            unverified += rec.def->unverified;
            QCOMPARE(rec.kind == KindReadOnly, rec.def->unverified || read_only_code(code));
        }
        QCOMPARE(read_only, 62);
        QCOMPARE(is_signed, 44);
        QCOMPARE(digitwise, 13);
        QCOMPARE(unverified, 251 - 26 - 9 - 35);
    }

    void shared_rows_equal_qmr_rows_but_are_separate() {
        QMR_data qmr;
        HTW_data htw;
        for (std::size_t i = 251; i < htw.param.size(); ++i) {
            const auto& [code, rec] = htw.param.entry(i);
            QCOMPARE(record_slots(rec), record_slots(qmr.return_dict_array(code)));
        }
        htw.write_param_file("PD00", 6);
        QCOMPARE(qmr.return_dict_array("PD00").edited_value, 0);
        QCOMPARE(htw.return_dict_array("PD00").edited_value, 6);
        // Its own display order (the record map's) and descriptions: empty for the F-rows, the
        // QMR texts for the P-rows.
        for (std::size_t i = 0; i < htw.param.size(); ++i)
            QCOMPARE(htw.return_name_param().at(i), htw.param.entry(i).first);
        QVERIFY(htw.return_name_param().at(387).isEmpty());
        QCOMPARE(htw.return_dict_dis("F0010"), QString());
        QCOMPARE(htw.return_dict_dis("PD00"), qmr.return_dict_dis("PD00"));
    }

    void whole_read_completes_and_live_values_start_at_dc_bus() {
        HTW_data htw;
        std::vector<SimRegister> bank;
        for (const auto& [code, rec] : htw.param) {
            // Shared registers appear twice in the map; the drive has each once.
            if (std::none_of(bank.begin(), bank.end(),
                             [&](const SimRegister& r) { return r.address == rec.address; }))
                bank.push_back(
                    {rec.address, quint16(rec.address ^ 0x5A5A), true, false, 0, 0xFFFF});
        }
        DriveSim::Options options;
        options.registers = bank;
        DriveSim sim(options);
        sim.start();
        sim.set_reg(0x1002, 5400);

        htw.read_from_modbus(sim.port(), 1, 57600, "Non", "1 стоп бит");
        // 387 records; runs of consecutive registers go one request each.
        QCOMPARE(sim.requests().size(), 41u);
        for (const auto& [code, rec] : htw.param)
            QCOMPARE(rec.device_value, quint16(rec.address ^ 0x5A5A));
        htw.first_conncetion();
        htw.write_param_file("PA20", 700);
        htw.change_anothe_param();
        QCOMPARE(htw.return_dict_array("PA19").max_value, 700);
        htw.read_new_file();
        QCOMPARE(htw.return_dict_array("PA19").max_value, 1000);

        const std::array<float, 6> live = htw.return_array_onlin();
        QCOMPARE(live[0], 540.0f);
        QCOMPARE(sim.requests().back().address, 0x1002);
        QCOMPARE(sim.requests().back().value, 6);
    }
};

QTEST_MAIN(tst_htw_data)
#include "tst_htw_data.moc"
