// The line's thread: jobs in order, cancelling, and releasing or stopping with a job in
// flight.
#include "model/line/LineWorker.h"

#include <QtTest>

#include <thread>

class tst_line_worker : public QObject {
    Q_OBJECT

private slots:
    void jobs_run_in_order_on_the_line_thread() {
        ModbusClient client;
        std::vector<int> ran;
        const auto ui = std::this_thread::get_id();
        bool off_ui = true;
        bool ended_on_line = false;
        {
            LineWorker worker(client, [&] { ended_on_line = std::this_thread::get_id() != ui; });
            for (int i = 0; i < 5; ++i)
                worker.post([&, i](ModbusClient& c, const CancelFlag&) {
                    off_ui = off_ui && std::this_thread::get_id() != ui && &c == &client;
                    ran.push_back(i); // one job at a time: no lock needed
                    if (i == 2)
                        throw std::runtime_error("job 2 fails"); // the next one runs all the same
                });
            QTRY_VERIFY(!worker.busy());
        }
        QCOMPARE(ran, std::vector<int>({0, 1, 2, 3, 4}));
        QVERIFY(off_ui);
        QVERIFY(ended_on_line);
    }

    // Released with a job in flight: the call returns before the job has seen its flag, the
    // thread ends once it has, and nothing queued runs.
    void release_does_not_wait_for_the_job_in_flight() {
        ModbusClient client;
        std::atomic_bool started = false;
        std::atomic_bool may_end = false;
        std::atomic_bool later_ran = false;
        LineWorker worker(client);
        worker.post([&](ModbusClient&, const CancelFlag&) {
            started = true;
            while (!may_end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        worker.post([&](ModbusClient&, const CancelFlag&) { later_ran = true; });
        QTRY_VERIFY(started);
        worker.release();
        QVERIFY(!worker.wait_ended(std::chrono::milliseconds(0))); // still in its job
        QVERIFY(!worker.post([](ModbusClient&, const CancelFlag&) {}));
        may_end = true;
        QVERIFY(worker.wait_ended(std::chrono::seconds(60)));
        QVERIFY(!later_ran);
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
