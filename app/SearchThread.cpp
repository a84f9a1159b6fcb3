/*
 * Runs each posted job on a std::jthread that is joined before the next one starts. cancel only
 * requests a stop, which the job sees through the check it is given.
 */
#include "SearchThread.h"

#include <utility>

SearchThread::SearchThread(ModbusClient& client) : client_(client) {}

SearchThread::~SearchThread() {
    cancel();
    wait();
}

void SearchThread::post(Job job) {
    wait();
    thread_ = std::jthread([this, job = std::move(job)](std::stop_token stop) {
        job(client_, [stop] { return stop.stop_requested(); });
    });
}

void SearchThread::cancel() {
    thread_.request_stop();
}

void SearchThread::wait() {
    if (thread_.joinable())
        thread_.join();
}
