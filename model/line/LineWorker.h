#pragma once

#include "modbus/ModbusClient.h"
#include "model/base/CancelFlag.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The thread of the drive's line, used by DriveSession alone. It alone uses the ModbusClient
// given to it (which its owner keeps, and does not touch while the worker lives): every exchange
// is posted here as a job and runs on this thread, one at a time, in the order posted, so
// requests never overlap and the window's thread never waits for the line. A job hands its
// results back itself (the session queues them to its own thread); the worker knows nothing of
// who posted it.
class LineWorker {
public:
    using Job = std::function<void(ModbusClient&, const CancelFlag&)>;

    // `at_end` runs on the line's thread as it ends (the session closes its port there).
    explicit LineWorker(ModbusClient& client, std::function<void()> at_end = {});
    ~LineWorker(); // stop()
    LineWorker(const LineWorker&) = delete;
    LineWorker& operator=(const LineWorker&) = delete;

    // Queued; runs after every job posted before it. Returns the job's own cancel flag:
    // cancelling it stops that job alone. Ignored once released or stopped, and then returns
    // none. A job that throws is logged; the next one runs.
    std::shared_ptr<CancelFlag> post(Job job);
    // Sets the cancel flag of the job in flight and of every job already queued: each stops
    // before its next request (a job that checks its flag ends with OperationCancelled).
    void cancel();
    // A job is queued or running.
    bool busy() const;
    // Cancels everything and lets the thread end after the request in flight, without waiting
    // for it: jobs still queued do not run, nothing more is taken.
    void release();
    // After release(): true once the thread has ended, waiting at most `limit` for it.
    bool wait_ended(std::chrono::milliseconds limit);
    // release(), then waits for the request in flight to end and the thread to finish.
    void stop();

private:
    struct Queued {
        Job job;
        std::shared_ptr<CancelFlag> flag;
    };

    void run();

    ModbusClient& client_;
    std::function<void()> at_end_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable ended_;
    std::deque<Queued> queue_;
    std::shared_ptr<CancelFlag> in_flight_;
    bool stopping_ = false;
    bool running_ = true;
    std::thread thread_; // last: started once everything above exists
};
