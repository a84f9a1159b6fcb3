// The line's thread: jobs in order, results back on the caller's thread, cancelling a
// whole-set read, write or reset between two requests, and stopping with a job in flight.
#include "model/LineWorker.h"
#include "model/QMR_data.h"
#include "sim/DriveSim.h"

#include <QtTest>

#include <thread>

namespace {

using Request = DriveSim::Request;

std::vector<Request> only(const std::vector<Request>& log, int function) {
    std::vector<Request> out;
    std::copy_if(log.begin(), log.end(), std::back_inserter(out),
                 [&](const Request& r) { return r.function == function; });
    return out;
}

} // namespace

class tst_line_worker : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;
    std::unique_ptr<QMR_data> model;
    std::unique_ptr<CancelFlag> cancel_flag;

    void connect_and_read() {
        model->QMR_read_from_modbus(sim->port(), 1, 57600, "Non", "1 стоп бит");
        model->first_conncetion();
        sim->clear_requests();
    }

private slots:
    void init() {
        sim = std::make_unique<DriveSim>(DriveSim::Options{});
        sim->start();
        model = std::make_unique<QMR_data>();
        model->single_reads = true;
        cancel_flag = std::make_unique<CancelFlag>();
    }
    void cleanup() {
        model.reset();
        sim.reset();
    }

    void jobs_run_in_order_on_the_line_thread_and_report_back() {
        ModbusClient client;
        QObject context;
        std::vector<int> ran;
        std::vector<int> reported;
        const auto ui = std::this_thread::get_id();
        bool off_ui = true;
        {
            LineWorker worker(client);
            for (int i = 0; i < 5; ++i)
                worker.post(
                    [&, i](ModbusClient& c, const CancelFlag&) {
                        off_ui = off_ui && std::this_thread::get_id() != ui && &c == &client;
                        ran.push_back(i); // one job at a time: no lock needed
                        if (i == 2)
                            throw std::runtime_error("job 2 fails");
                    },
                    &context,
                    [&, i](std::exception_ptr error) {
                        QCOMPARE(std::this_thread::get_id(), ui);
                        QCOMPARE(bool(error), i == 2);
                        reported.push_back(i);
                    });
            QTRY_COMPARE(reported.size(), 5u);
            QVERIFY(!worker.busy());
        }
        QCOMPARE(ran, std::vector<int>({0, 1, 2, 3, 4}));
        QCOMPARE(reported, ran);
        QVERIFY(off_ui);
    }

    void cancel_and_stop_reach_the_job_in_flight() {
        ModbusClient client;
        std::atomic_bool started = false;
        std::atomic_int checks = 0;
        std::atomic_bool later_ran = false;
        LineWorker worker(client);
        const auto long_job = [&](ModbusClient&, const CancelFlag& cancel) {
            started = true;
            while (!cancel.cancelled()) {
                ++checks;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        worker.post(long_job);
        worker.post([&](ModbusClient&, const CancelFlag& cancel) {
            later_ran = !cancel.cancelled(); // queued before cancel(): cancelled too
        });
        QTRY_VERIFY(started);
        QVERIFY(worker.busy());
        worker.cancel();
        QTRY_VERIFY(!worker.busy());
        QVERIFY(!later_ran);

        started = false;
        worker.post(long_job); // a job after cancel() is not cancelled
        QTRY_VERIFY(started);
        worker.stop(); // returns once the job has seen its flag
        QVERIFY(!worker.busy());
        worker.post([&](ModbusClient&, const CancelFlag&) { later_ran = true; });
        QTest::qWait(20);
        QVERIFY(!later_ran); // nothing runs after stop()
    }

    void cancelled_read_keeps_what_it_read_and_the_line() {
        CancelFlag& flag = *cancel_flag;
        for (auto& [code, rec] : model->param_QMR)
            rec.device_value = 0xBEEF;
        int steps = 0;
        model->cancel = &flag;
        model->progress.step = [&] {
            if (++steps == 3) // nine records read
                flag.cancel();
        };
        QVERIFY_THROWS_EXCEPTION(
            OperationCancelled,
            model->QMR_read_from_modbus(sim->port(), 1, 57600, "Non", "1 стоп бит"));
        QCOMPARE(sim->requests().size(), 9u);
        int i = 0;
        for (const auto& [code, rec] : model->param_QMR)
            QCOMPARE(rec.device_value == 0xBEEF, ++i > 9);
        QVERIFY(model->modbusCluent_QMR.Connected());
        QCOMPARE(read_drive_status(model->modbusCluent_QMR), float(sim->reg(0x3000)));
    }

    void cancelled_write_sends_nothing_more_data() {
        QTest::addColumn<int>("visited"); // records visited when the engineer cancels
        QTest::addColumn<int>("written");
        QTest::newRow("before any") << 0 << 0;
        QTest::newRow("after P017") << 20 << 1;
        QTest::newRow("after the last changed") << 300 << 3;
    }
    void cancelled_write_sends_nothing_more() {
        QFETCH(int, visited);
        QFETCH(int, written);
        connect_and_read();
        model->write_param_file("P017", 123); // 0xF011
        model->write_param_file("P300", 1);   // group 3
        model->write_param_file("PA00", 1);   // group A
        model->write_param_file("PD00", 6);   // line speed: never reached
        CancelFlag& flag = *cancel_flag;
        int steps = 0;
        model->cancel = &flag;
        if (visited == 0)
            flag.cancel();
        model->progress.step = [&] {
            if (++steps == visited)
                flag.cancel();
        };
        QStringList reports;
        model->show_message = [&](const QString& text, const QString&) { reports << text; };
        QVERIFY_THROWS_EXCEPTION(OperationCancelled, model->write_dif_param());
        const auto writes = only(sim->requests(), 6);
        QCOMPARE(int(writes.size()), written);
        for (const Request& w : writes)
            QVERIFY(w.address != 0xFD00);
        QVERIFY(reports.isEmpty());
        QCOMPARE(model->modbusCluent_QMR.Baudrate, 57600); // the line is left as it was
        QCOMPARE(sim->line(), (SimLine{57600, 'N', 1}));
        model->cancel = nullptr;
        model->QMR_read_from_modbus_not_param(); // the line is usable
        QCOMPARE(model->return_dict_array("P017").device_value, sim->reg(0xF011));
        QCOMPARE(sim->reg(0xF011) == 123, written > 0);
    }
};

QTEST_MAIN(tst_line_worker)
#include "tst_line_worker.moc"
