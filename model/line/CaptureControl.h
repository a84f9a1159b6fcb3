#pragma once

#include <QtGlobal>

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// The engineer's hand on a running capture, shared between the window (or qmr-cli) and the
// line's thread, which looks at it between two requests.
class CaptureControl {
public:
    // A run command to send between two samples, and who hears how it went (no error: sent).
    struct Command {
        quint16 value = 0;
        std::function<void(std::exception_ptr error)> done;
    };

    // Fires the trigger at the next sample.
    void trigger_now() { trigger_.store(true); }
    // Ends the capture with what it has recorded.
    void stop() { stop_.store(true); }
    // The plot's width in columns: the capture sends a picture of that many with its progress;
    // 0, none.
    void set_columns(int columns) { columns_.store(columns); }
    // A run command for the capture to send before its next sample: a stop must not wait for the
    // end of a long recording. False once the capture has ended: then it is the caller's to send.
    bool send_run(Command command);

    // The line's side.
    bool take_trigger() { return trigger_.exchange(false); }
    bool stopped() const { return stop_.load(); }
    int columns() const { return columns_.load(); }
    std::vector<Command> take_commands();
    // The capture ends: the commands still waiting, and no more taken.
    std::vector<Command> close();

private:
    std::atomic_bool trigger_{false};
    std::atomic_bool stop_{false};
    std::atomic_int columns_{0};
    std::mutex mutex_;
    std::vector<Command> commands_;
    bool closed_ = false;
};
