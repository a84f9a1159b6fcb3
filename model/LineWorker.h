#pragma once

#include "modbus/ModbusClient.h"
#include "model/CancelFlag.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

// The thread of the drive's line. It alone uses the ModbusClient given to it (which the caller
// keeps, and does not touch while the worker lives): every exchange is posted here as a job and
// runs on this thread, one at a time, in the order posted, so requests never overlap and the
// window's thread never waits for the line.
//
//     worker.post([&](ModbusClient& client, const CancelFlag& cancel) {
//         for (...) {
//             stop_if_cancelled(&cancel);      // between requests of a long job
//             client.ReadHoldingRegisters(...);
//         }
//     }, window, [window](std::exception_ptr error) {
//         // back on window's thread; error is null when the job returned normally
//     });
//
// Results come back by `done`, queued to the thread of `context` (normally the UI thread),
// after the job has returned or thrown; a job that must report more than its outcome queues
// its own calls to that thread (QMetaObject::invokeMethod with a context object). A context
// must outlive the worker, or the worker be stopped first.
class LineWorker {
public:
    using Job = std::function<void(ModbusClient&, const CancelFlag&)>;
    using Done = std::function<void(std::exception_ptr error)>;

    explicit LineWorker(ModbusClient& client);
    ~LineWorker(); // stop()
    LineWorker(const LineWorker&) = delete;
    LineWorker& operator=(const LineWorker&) = delete;

    // Queued; runs after every job posted before it. Returns the job's own cancel flag:
    // cancelling it stops that job alone. Ignored once stopped, and then returns none.
    std::shared_ptr<CancelFlag> post(Job job, QObject* context = nullptr, Done done = {});
    // Sets the cancel flag of the job in flight and of every job already queued: each stops
    // before its next request (a job that checks its flag ends with OperationCancelled).
    void cancel();
    // A job is queued or running.
    bool busy() const;
    // Cancels everything, waits for the request in flight to end and the thread to finish.
    // Jobs still queued do not run and report nothing.
    void stop();

private:
    struct Queued {
        Job job;
        QObject* context = nullptr;
        bool reports = false;
        Done done;
        std::shared_ptr<CancelFlag> flag;
    };

    void run();

    ModbusClient& client_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Queued> queue_;
    std::shared_ptr<CancelFlag> in_flight_;
    bool stopping_ = false;
    std::thread thread_; // last: started once everything above exists
};
