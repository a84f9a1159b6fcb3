/*
 * Runs the line's jobs on one thread, one at a time, in posting order. A mutex guards the queue,
 * the in-flight flag and the stop state. post() and cancel() may be called from any thread, and a
 * job runs without the lock. release() stops taking work; the thread then runs `at_end`, marks
 * itself ended and wakes wait_ended().
 */
#include "LineWorker.h"

#include <QDebug>

LineWorker::LineWorker(ModbusClient& client, std::function<void()> at_end)
    : client_(client), at_end_(std::move(at_end)), thread_([this] { run(); }) {}

LineWorker::~LineWorker() {
    stop();
}

std::shared_ptr<CancelFlag> LineWorker::post(Job job) {
    auto flag = std::make_shared<CancelFlag>();
    {
        std::lock_guard lock(mutex_);
        // After release() the job is dropped and no flag is returned.
        if (stopping_)
            return nullptr;
        queue_.push_back({std::move(job), flag});
    }
    wake_.notify_one();
    return flag;
}

void LineWorker::cancel() {
    std::lock_guard lock(mutex_);
    if (in_flight_)
        in_flight_->cancel();
    for (Queued& queued : queue_)
        queued.flag->cancel();
}

bool LineWorker::busy() const {
    std::lock_guard lock(mutex_);
    return in_flight_ != nullptr || !queue_.empty();
}

void LineWorker::release() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (in_flight_)
            in_flight_->cancel();
        // Queued jobs are discarded without running; only the job in flight keeps running, with
        // its flag set.
        queue_.clear();
    }
    wake_.notify_one();
}

bool LineWorker::wait_ended(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate makes a timeout return false while the thread is still running.
    return ended_.wait_for(lock, limit, [this] { return !running_; });
}

void LineWorker::stop() {
    release();
    if (thread_.joinable())
        thread_.join();
}

void LineWorker::run() {
    for (;;) {
        Queued next;
        {
            std::unique_lock lock(mutex_);
            // `stopping_` is checked before the queue, so nothing more is taken once released.
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                break;
            next = std::move(queue_.front());
            queue_.pop_front();
            // The job leaves the queue and becomes in flight under one lock, so cancel() always
            // reaches its flag.
            in_flight_ = next.flag;
        }
        try {
            // Runs without the lock, so post(), cancel() and busy() never wait for the line.
            next.job(client_, *next.flag);
        } catch (const std::exception& e) {
            qWarning() << "line job failed:" << e.what();
        } catch (...) {
            qWarning() << "line job failed";
        }
        std::lock_guard lock(mutex_);
        in_flight_.reset();
    }
    // `at_end` finishes before `running_` is cleared, so wait_ended() returns true only after it
    // has run.
    if (at_end_)
        at_end_();
    std::lock_guard lock(mutex_);
    running_ = false;
    ended_.notify_all();
}
