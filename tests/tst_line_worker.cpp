// The line's thread: jobs in order, results back on the caller's thread, cancelling and
// stopping with a job in flight.
#include "model/LineWorker.h"

#include <QtTest>

#include <thread>

class tst_line_worker : public QObject {
    Q_OBJECT

private slots:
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
};

QTEST_MAIN(tst_line_worker)
#include "tst_line_worker.moc"
