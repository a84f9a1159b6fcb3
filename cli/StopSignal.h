#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

// Ctrl+C (SIGINT) and SIGTERM, turned into a call on the event loop: `on_stop` runs there, once,
// so a long run can stop after its requests in flight and keep what it has. A second signal
// ends the process at once, as the signal would have without this. While it lives it owns those
// signals' handling; it puts the previous handlers back when it goes.
class StopSignal : public QObject {
    Q_OBJECT
public:
    explicit StopSignal(std::function<void()> on_stop);
    ~StopSignal() override;

private:
    std::function<void()> on_stop_;
    std::unique_ptr<QSocketNotifier> notifier_;
    int pipe_[2] = {-1, -1};
};
