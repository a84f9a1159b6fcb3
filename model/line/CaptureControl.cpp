/*
 * Queues run commands under a mutex for the line's thread; after close(), send_run refuses, so
 * every accepted command comes back from take_commands or close.
 */
#include "CaptureControl.h"

bool CaptureControl::send_run(Command command) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    commands_.push_back(std::move(command));
    return true;
}

std::vector<CaptureControl::Command> CaptureControl::take_commands() {
    std::lock_guard lock(mutex_);
    return std::exchange(commands_, {});
}

std::vector<CaptureControl::Command> CaptureControl::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    return std::exchange(commands_, {});
}
