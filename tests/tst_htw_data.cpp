// The second drive family's model: its map of F-rows and shared P-rows, and one whole read.
#include "model/HTW_data.h"
#include "model/QMR_data.h"
#include "sim/DriveSim.h"

#include <QtTest>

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
        int kinds[4] = {};
        for (const auto& [code, rec] : htw.param)
            ++kinds[rec.kind];
        QCOMPARE(kinds[0], 268);
        QCOMPARE(kinds[1], 62);
        QCOMPARE(kinds[2], 44);
        QCOMPARE(kinds[3], 13);
    }

    void shared_rows_equal_qmr_rows_but_are_separate() {
        QMR_data qmr;
        HTW_data htw;
        for (std::size_t i = 251; i < htw.param.size(); ++i) {
            const auto& [code, rec] = htw.param.entry(i);
            QCOMPARE(rec, qmr.return_dict_array(code));
        }
        htw.write_param_file("PD00", 6);
        QCOMPARE(qmr.return_dict_array("PD00").edited_value, 0);
        QCOMPARE(htw.return_dict_array("PD00").edited_value, 6);
        QCOMPARE(htw.return_name_param(), qmr.return_name_param());
        QCOMPARE(htw.param_dis.size(), qmr.param_dis.size());
        for (std::size_t i = 0; i < qmr.param_dis.size(); ++i)
            QCOMPARE(htw.param_dis.entry(i), qmr.param_dis.entry(i));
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
