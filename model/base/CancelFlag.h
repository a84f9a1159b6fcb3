#pragma once

#include <atomic>
#include <stdexcept>

// Set from the UI thread, read by an exchange on the line thread between two requests.
class CancelFlag {
public:
    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(); }

private:
    std::atomic_bool cancelled_{false};
};

// Thrown by an exchange that stopped because it was cancelled; the request in flight, if any,
// has been completed.
class OperationCancelled : public std::runtime_error {
public:
    OperationCancelled() : std::runtime_error("Операция отменена") {}
};

// Called before each request: a cancelled exchange sends nothing more.
inline void stop_if_cancelled(const CancelFlag* flag) {
    if (flag != nullptr && flag->cancelled())
        throw OperationCancelled();
}
