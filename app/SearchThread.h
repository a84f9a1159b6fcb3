#pragma once

#include "modbus/ModbusClient.h"

#include <functional>
#include <thread>

// Runs one job at a time with the line's client on a thread of its own, so that a window that
// waits on the line stays alive and can cancel. Jobs take the shape the line's worker thread
// runs, so a window can move to it by swapping this class.
class SearchThread {
public:
    using CancelCheck = std::function<bool()>;
    using Job = std::function<void(ModbusClient&, const CancelCheck& cancelled)>;

    explicit SearchThread(ModbusClient& client);
    ~SearchThread(); // cancels a running job and waits for it
    SearchThread(const SearchThread&) = delete;
    SearchThread& operator=(const SearchThread&) = delete;

    // Waits for the previous job, if one still runs, then starts `job`.
    void post(Job job);
    void cancel();
    void wait();

private:
    ModbusClient& client_;
    std::jthread thread_;
};
