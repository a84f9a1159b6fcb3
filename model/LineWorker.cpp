/*
 * Runs every job on one thread that owns the ModbusClient. post() appends to a deque under the
 * mutex and wakes the thread. run() takes jobs one at a time, records each one's cancel flag in
 * in_flight_ while it runs, and then queues `done` with the outcome to the context's thread, or
 * logs an error when nobody asked for a report. cancel() and stop() reach the running job through
 * in_flight_ and the queued jobs through their flags. stop() also empties the queue and joins the
 * thread.
 */
#include "LineWorker.h"

#include <QDebug>
#include <QMetaObject>
#include <QObject>

// thread_ is the last member, so run() starts only after the mutex, condition variable and queue
// exist.
LineWorker::LineWorker(ModbusClient& client) : client_(client), thread_([this] { run(); }) {}

LineWorker::~LineWorker() {
    stop();
}

std::shared_ptr<CancelFlag> LineWorker::post(Job job, QObject* context, Done done) {
    auto flag = std::make_shared<CancelFlag>();
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return nullptr;
        queue_.push_back(
            {std::move(job), context, context != nullptr && bool(done), std::move(done), flag});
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

void LineWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (in_flight_)
            in_flight_->cancel();
        queue_.clear();
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void LineWorker::run() {
    for (;;) {
        Queued next;
        {
            std::unique_lock lock(mutex_);
            // Once stopping_ is set the thread returns even if jobs remain, and stop() clears them
            // anyway.
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            next = std::move(queue_.front());
            queue_.pop_front();
            // The pop and the in_flight_ assignment happen under one lock, so busy() never sees a
            // gap between queued and running.
            in_flight_ = next.flag;
        }
        std::exception_ptr error;
        try {
            next.job(client_, *next.flag);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            // in_flight_ is cleared before the report is queued, so a later cancel() no longer
            // reaches a finished job's flag.
            in_flight_.reset();
        }
        if (next.reports) {
            // Runs on the context's own thread.
            QMetaObject::invokeMethod(
                next.context, [done = std::move(next.done), error] { done(error); },
                Qt::QueuedConnection);
        } else if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                qWarning() << "line job failed:" << e.what();
            } catch (...) {
                qWarning() << "line job failed";
            }
        }
    }
}
