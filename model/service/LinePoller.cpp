/*
 * Polls one line's drives over its own session, one request at a time. Each timer tick starts a
 * cycle: start_cycle queues the due drives in due_, and next issues one poll. That poll's callback
 * runs done, which updates the drive's watch and the line's stats, then calls next again until
 * due_ is empty; a pending catch-up tick then starts the next cycle at once. in_flight_ keeps a
 * second request from starting. pause and stop clear due_, so the cycle ends after the request in
 * flight; pause then closes the session's port.
 */
#include "LinePoller.h"

#include "modbus/ModbusClient.h"

#include <algorithm>
#include <chrono>

namespace {

// The kind of a failed poll, as the metrics count it.
QString error_kind(const PollResult& result) {
    // There is no exception to inspect, so the failure counts as "other".
    if (!result.exception)
        return QStringLiteral("other");
    try {
        // Rethrown only to read its type; an exception that is not a ModbusError, and the
        // InvalidRequest kind, both end as "other".
        std::rethrow_exception(result.exception);
    } catch (const ModbusError& e) {
        switch (e.kind()) {
        case ModbusError::Kind::Timeout:
            return QStringLiteral("timeout");
        case ModbusError::Kind::BadReply:
        case ModbusError::Kind::WrongUnit:
            return QStringLiteral("reply");
        case ModbusError::Kind::ExceptionReply:
            return QStringLiteral("exception");
        case ModbusError::Kind::PortOpen:
        case ModbusError::Kind::LineError:
        case ModbusError::Kind::NotConnected:
            return QStringLiteral("port");
        case ModbusError::Kind::InvalidRequest:
            break;
        }
    } catch (...) {
    }
    return QStringLiteral("other");
}

} // namespace

// The backoff ceiling is never below the poll rate: poll_ms 1000 with backoff_max_ms 500 gives
// 1000.
LinePoller::LinePoller(const PlantLine& line, LineStats& stats, std::vector<DriveWatch*> drives,
                       std::vector<SeriesRegisters> registers, int poll_ms, int backoff_max_ms,
                       QObject* parent)
    : QObject(parent), line_(line), stats_(stats), drives_(std::move(drives)),
      registers_(std::move(registers)), poll_ms_(poll_ms),
      backoff_max_ms_(std::max(backoff_max_ms, poll_ms)),
      session_(std::make_unique<DriveSession>(DriveSession::Mode::Threaded)) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(poll_ms_);
    connect(&timer_, &QTimer::timeout, this, &LinePoller::tick);
}

LinePoller::~LinePoller() {
    stop();
}

qint64 LinePoller::now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void LinePoller::start() {
    timer_.start();
    // The first cycle runs at once rather than one interval later.
    tick();
}

void LinePoller::stop() {
    if (stopped_)
        return;
    stopped_ = true;
    timer_.stop();
    due_.clear();
    session_->stop();
}

void LinePoller::pause(std::function<void()> paused) {
    if (stopped_)
        return;
    on_paused_ = std::move(paused);
    pausing_ = true;
    // The rest of the cycle is dropped. With nothing in flight the port is closed now; otherwise
    // it closes when the request in flight comes back and calls next.
    due_.clear();
    if (!in_flight_)
        next();
}

void LinePoller::resume() {
    if (stopped_)
        return;
    pausing_ = false;
    paused_ = false;
    on_paused_ = nullptr;
}

void LinePoller::tick() {
    if (stopped_ || pausing_ || paused_)
        return;
    // Each tick that is not paused counts as scheduled for every drive, whether its cycle starts
    // or not.
    for (DriveWatch* drive : drives_)
        ++drive->scheduled;
    if (cycle_running_) {
        // A cycle held up (by a time-out) is caught up right after, a few ticks at most.
        if (pending_ < max_pending_cycles)
            ++pending_;
        else
            ++stats_.cycles_missed;
        return;
    }
    start_cycle();
}

void LinePoller::start_cycle() {
    const qint64 now = now_ms();
    // The drives that answer first, those that did not after them: a time-out then delays no
    // neighbour's poll within the cycle.
    for (const bool failing : {false, true})
        for (int i = 0; i < int(drives_.size()); ++i) {
            const DriveWatch& drive = *drives_[std::size_t(i)];
            // A next_try_ms of 0 means the drive is due at every cycle; a backing-off drive waits
            // until its time has come.
            if ((drive.failed_in_row > 0) == failing && drive.next_try_ms <= now)
                due_.push_back(i);
        }
    // With no drive due, no cycle is counted and cycle_running_ stays false, so the next tick
    // tries again.
    if (due_.empty())
        return;
    ++stats_.cycles;
    cycle_running_ = true;
    next();
}

void LinePoller::next() {
    if (stopped_ || in_flight_)
        return;
    if (pausing_) {
        // Pausing drops the pending catch-up ticks along with the rest of the cycle.
        cycle_running_ = false;
        pending_ = 0;
        if (paused_)
            return;
        // The port is let go so that the backup's session can take it (a serial port's lock).
        in_flight_ = true;
        session_->close(this, [this](JobResult) {
            in_flight_ = false;
            paused_ = true;
            if (on_paused_)
                std::exchange(on_paused_, nullptr)();
        });
        return;
    }
    if (due_.empty()) {
        cycle_running_ = false;
        // Pending ticks are caught up one at a time, each starting a cycle at once.
        if (pending_ > 0) {
            --pending_;
            start_cycle();
        }
        return;
    }
    const int drive = due_.front();
    due_.pop_front();
    in_flight_ = true;
    QElapsedTimer took;
    took.start();
    job_ = session_->pollAt(line_.settings(drives_[std::size_t(drive)]->address),
                            registers_[std::size_t(drive)], this,
                            [this, drive, took](PollResult result) {
                                in_flight_ = false;
                                done(drive, result, took.elapsed());
                                next();
                            });
    if (!job_.valid())
        in_flight_ = false;
}

void LinePoller::done(int drive, const PollResult& result, qint64 took_ms) {
    // A cancelled poll touches neither the watch nor the stats and emits nothing.
    if (result.cancelled())
        return;
    DriveWatch& watch = *drives_[std::size_t(drive)];
    ++stats_.exchanges;
    stats_.exchange_seconds += double(took_ms) / 1000.0;
    const qint64 now = now_ms();
    if (result.done()) {
        ++watch.polls;
        watch.failed_in_row = 0;
        watch.next_try_ms = 0;
        watch.answered = true;
        watch.last_answer_ms = now;
        watch.live = result.live;
        watch.last_error.clear();
    } else {
        ++watch.failures;
        ++stats_.errors[error_kind(result)];
        ++watch.failed_in_row;
        watch.answered = false;
        watch.last_error = result.error;
        // Asked again at the next cycle, then at twice the rate, four times, … up to the ceiling.
        const int doublings = std::min(watch.failed_in_row - 1, 20);
        const qint64 wait = std::min<qint64>(qint64(poll_ms_) << doublings, backoff_max_ms_);
        watch.next_try_ms = watch.failed_in_row == 1 ? 0 : now + wait - poll_ms_ / 2;
    }
    emit polled(drive, result.done());
}
