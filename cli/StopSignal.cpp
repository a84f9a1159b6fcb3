#include "StopSignal.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The write end of the live StopSignal's pipe: a signal handler can reach nothing else.
volatile sig_atomic_t stop_pipe = -1;
struct sigaction previous_int {}, previous_term {};

void on_signal(int number) {
    if (stop_pipe < 0) {
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    const char byte = char(number);
    [[maybe_unused]] const ssize_t ignored = ::write(stop_pipe, &byte, 1);
    // The next one is not caught: an engineer who presses Ctrl+C twice means it.
    std::signal(number, SIG_DFL);
}

} // namespace

StopSignal::StopSignal(std::function<void()> on_stop) : on_stop_(std::move(on_stop)) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
        }
        if (on_stop_)
            std::exchange(on_stop_, nullptr)();
    });
    stop_pipe = pipe_[1];
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_int);
    sigaction(SIGTERM, &action, &previous_term);
}

StopSignal::~StopSignal() {
    if (pipe_[0] < 0)
        return;
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
    stop_pipe = -1;
    notifier_.reset();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}
