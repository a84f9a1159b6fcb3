/*
 * Runs a capture on one Modbus line. Each round takes the control's trigger and run commands, then
 * reads each drive not in its back-off: the status when its period is due, then the chosen live
 * values. Each sample is time-stamped at the middle of its exchange and fed to a CaptureRecorder.
 * Failures of one drive back that drive off, and failures of every drive in a row end the capture.
 * Progress goes out at most every 100 ms. At the end, pending commands are sent and the line
 * addresses its original unit again.
 */
#include "CaptureRun.h"

#include "model/line/CaptureRate.h"
#include "model/line/ParamExchange.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

// A failure of one drive's request: the line itself still works.
bool drive_failure(const ModbusError& e) {
    // These kinds mean one drive gave no usable reply. Any other error is taken as the line
    // failing and ends the capture.
    switch (e.kind()) {
    case ModbusError::Kind::Timeout:
    case ModbusError::Kind::BadReply:
    case ModbusError::Kind::WrongUnit:
    case ModbusError::Kind::ExceptionReply:
        return true;
    default:
        return false;
    }
}

} // namespace

CaptureRun::CaptureRun(ModbusClient& client, const SeriesRegisters& registers,
                       CaptureSettings settings, bool blocks, bool* blocks_refused,
                       CaptureControl* control, const CancelFlag* cancel, Callbacks callbacks)
    : client_(client), registers_(registers), settings_(std::move(settings)), blocks_(blocks),
      blocks_refused_(blocks_refused ? blocks_refused : &own_refusal_), control_(control),
      cancel_(cancel), callbacks_(std::move(callbacks)), home_unit_(client.settings().unit) {
    // Only slots that are both chosen and present in the series are read, in increasing order, so
    // `front` and `back` give the span.
    for (int k = 0; k < int(settings_.values.size()) && k < registers_.live_count; ++k)
        if (settings_.values[std::size_t(k)])
            chosen_.push_back(k);
    // With no addresses given, the capture reads only the unit the line already addresses.
    if (settings_.addresses.isEmpty())
        settings_.addresses = {client_.settings().unit};
}

double CaptureRun::limit() const {
    if (chosen_.empty())
        return 0;
    // One request per chosen value. For example, three values make three requests per sample.
    if (!blocks_ || *blocks_refused_)
        return line_limited_rate(client_.settings(), 1, int(chosen_.size()));
    // One block request from the first chosen slot to the last. Chosen slots 1 and 4 read four
    // registers in one request.
    return line_limited_rate(client_.settings(), chosen_.back() - chosen_.front() + 1);
}

void CaptureRun::send_commands(std::vector<CaptureControl::Command> commands) {
    // Each command goes to the home unit, and its error is handed to its own `done`, so one
    // failure does not stop the others. The unit is left as it is; the next drive read changes it
    // again.
    for (CaptureControl::Command& command : commands) {
        std::exception_ptr error;
        try {
            if (client_.settings().unit != home_unit_)
                client_.ChangeUnit(quint8(home_unit_));
            send_run_command(client_, registers_, command.value);
        } catch (...) {
            error = std::current_exception();
        }
        if (command.done)
            command.done(error);
    }
}

bool CaptureRun::should_stop() const {
    return (cancel_ && cancel_->cancelled()) || (control_ && control_->stopped());
}

CaptureRun::Clock::time_point CaptureRun::read_values(LiveValues& values) {
    // Slots that are not chosen, and slot 0 (filled in by `run`), stay NaN.
    values.fill(std::numeric_limits<float>::quiet_NaN());
    const auto put = [&](int k, int raw) {
        values[std::size_t(k) + 1] =
            float(double(float(raw)) / registers_.live_divisors.value(qsizetype(k), 1));
    };
    // A single value gains nothing from a block, so block reads are used only for two or more.
    if (chosen_.size() > 1 && blocks_ && !*blocks_refused_) {
        // The span from the first chosen value to the last: one request costs less line time
        // than the few registers between them that nobody asked for.
        const int first = chosen_.front();
        const int count = chosen_.back() - first + 1;
        try {
            const std::vector<int> regs =
                client_.ReadHoldingRegisters(registers_.live_first + first, count);
            // Chosen slots 0 and 2 read registers `live_first`..`live_first` + 2 and take regs[0]
            // and regs[2].
            for (const int k : chosen_)
                put(k, regs.at(std::size_t(k - first)));
            const ModbusClient::ExchangeTimes t = client_.LastExchange();
            return t.sent + (t.ended - t.sent) / 2;
        } catch (const ModbusError& e) {
            // A drive that refuses blocks is asked one value at a time from now on.
            if (e.kind() != ModbusError::Kind::ExceptionReply)
                throw;
            *blocks_refused_ = true;
        }
    }
    Clock::time_point sent{};
    for (std::size_t i = 0; i < chosen_.size(); ++i) {
        // The stamp spans from the first request's send to the last reply's end.
        put(chosen_[i], client_.ReadHoldingRegisters(registers_.live_first + chosen_[i], 1).at(0));
        if (i == 0)
            sent = client_.LastExchange().sent;
    }
    const Clock::time_point ended = client_.LastExchange().ended;
    return sent + (ended - sent) / 2;
}

CaptureOutcome CaptureRun::run() {
    CaptureOutcome outcome;
    CaptureRecorder recorder(settings_.trigger, settings_.pre_s, settings_.post_s);
    const int drives = int(settings_.addresses.size());
    outcome.drives.resize(std::size_t(drives));
    for (int d = 0; d < drives; ++d)
        outcome.drives[std::size_t(d)].address = settings_.addresses[d];
    // Default time points lie in the past, so each drive's status is read on its first turn, and
    // each drive is asked at once.
    std::vector<Clock::time_point> next_status(static_cast<std::size_t>(drives));
    std::vector<Clock::time_point> retry_at(static_cast<std::size_t>(drives));
    std::vector<int> in_row(std::size_t(drives), 0);
    // A period of at least 1 ms, so a zero or negative setting still advances `next_status`.
    const auto status_period = std::chrono::milliseconds(std::max(settings_.status_period_ms, 1));
    const Clock::time_point origin = Clock::now();
    outcome.origin = origin;
    Clock::time_point last_report = origin;
    Clock::time_point last_picture = origin;
    const auto us_since_origin = [origin](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::microseconds>(t - origin).count();
    };
    outcome.limit = limit();

    const auto progress = [&](bool always) {
        const Clock::time_point now = Clock::now();
        // Throttled to one report per 100 ms unless `always`. The picture, which is costly to
        // build, follows only every 200 ms and only when the control asks for columns.
        if (!callbacks_.progress ||
            (!always && now - last_report < std::chrono::milliseconds(progress_period_ms)))
            return;
        last_report = now;
        CaptureProgress p;
        p.state = recorder.state();
        p.pre_held_us = recorder.pre_held_us();
        p.post_held_us = recorder.post_held_us();
        p.samples = outcome.samples;
        const qint64 elapsed = us_since_origin(now);
        p.rate = elapsed > 0 ? double(outcome.samples) * 1e6 / double(elapsed) : 0;
        p.limit = limit();
        p.drives = outcome.drives;
        p.shots = outcome.shots;
        const int columns = control_ ? control_->columns() : 0;
        if (columns > 0 &&
            (always || now - last_picture >= std::chrono::milliseconds(picture_period_ms))) {
            last_picture = now;
            p.picture = CapturePicture::of(recorder, drives, columns, settings_.pre_s,
                                           settings_.post_s);
        }
        callbacks_.progress(p);
    };

    bool full = false;
    try {
        // `stopped` is set on each round, so it stays true only when the loop ends by a stop.
        while (!full && !(outcome.stopped = should_stop())) {
            if (control_) {
                if (control_->take_trigger())
                    recorder.trigger_next();
                send_commands(control_->take_commands());
            }
            bool asked = false;
            for (int d = 0; d < drives && !full; ++d) {
                CaptureDrive& drive = outcome.drives[std::size_t(d)];
                const std::size_t i = std::size_t(d);
                // A drive in its back-off is skipped. A stop is checked again before each drive,
                // so a round is cut short promptly.
                if (Clock::now() < retry_at[i] || should_stop())
                    continue;
                asked = true;
                if (client_.settings().unit != drive.address)
                    client_.ChangeUnit(quint8(drive.address));
                CaptureSample sample;
                sample.drive = d;
                const Clock::time_point started = Clock::now();
                try {
                    // The status read shares this `try`, so its failure counts as the drive's
                    // failure too.
                    if (registers_.status && started >= next_status[i]) {
                        drive.status = read_drive_status(client_, registers_);
                        next_status[i] = started + status_period;
                    }
                    sample.time_us = us_since_origin(read_values(sample.values));
                } catch (const ModbusError& e) {
                    if (!drive_failure(e))
                        throw;
                    ++drive.failures;
                    // Besides its own wait, a request without a reply costs the line the quiet
                    // the client keeps after it (a late answer may still come).
                    auto lost = Clock::now() - started;
                    // An exception reply was an answer, so no time-out quiet is added.
                    if (e.kind() != ModbusError::Kind::ExceptionReply)
                        lost += std::chrono::milliseconds(client_.settings().response_timeout_ms);
                    drive.lost_us +=
                        std::chrono::duration_cast<std::chrono::microseconds>(lost).count();
                    drive.silent = true;
                    drive.error = e.message();
                    // Asked again after a second, or later when its time-outs are long, so that
                    // it takes at most a fifth of the line from the drives that answer.
                    retry_at[i] = Clock::now() + std::max<Clock::duration>(
                                                     std::chrono::milliseconds(silent_retry_ms),
                                                     4 * lost);
                    // From the wait just set: 300 ms lost gives max(1000 ms, 1200 ms) = 1.2 s, so
                    // the drive uses at most L of every 5L of line time.
                    ++in_row[i];
                    // Only when every drive has failed three times in a row is the error rethrown,
                    // and it becomes `outcome.failure`.
                    if (std::all_of(in_row.begin(), in_row.end(), [](int n) {
                            return n >= failures_before_giving_up;
                        }))
                        throw;
                    continue;
                }
                in_row[i] = 0;
                drive.silent = false;
                ++drive.samples;
                ++outcome.samples;
                // Slot 0 carries the status as last read, which is NaN until the first status
                // read.
                sample.values[0] = drive.status;
                if (recorder.take(sample) != CaptureRecorder::State::Full)
                    continue;
                // Not re-armed: the loop ends, and the full recording is taken at the end through
                // `recorder.shot()`.
                if (!settings_.rearm) {
                    full = true;
                    continue;
                }
                // Re-armed: each full recording is counted, handed over, and recording starts
                // again with the trigger armed.
                ++outcome.shots;
                if (callbacks_.shot)
                    callbacks_.shot(recorder.shot());
                recorder.rearm();
            }
            if (!asked && !full) {
                // Every drive is silent and waits for its next try: the line rests meanwhile,
                // looking at the stop a few times a second.
                const Clock::time_point next = *std::min_element(retry_at.begin(), retry_at.end());
                std::this_thread::sleep_until(
                    std::min(next, Clock::now() + std::chrono::milliseconds(50)));
            }
            progress(false);
        }
    } catch (const ModbusError&) {
        outcome.failure = std::current_exception();
    }
    // A command given as the capture ended still goes out: it may be a stop.
    if (control_)
        send_commands(control_->close());
    if (client_.settings().unit != home_unit_)
        client_.ChangeUnit(quint8(home_unit_));
    // A capture that filled its recording was not stopped.
    outcome.stopped = outcome.stopped && !full;
    outcome.elapsed_us = us_since_origin(Clock::now());
    outcome.rate = outcome.elapsed_us > 0 ? double(outcome.samples) * 1e6 / double(outcome.elapsed_us)
                                          : 0;
    // Re-armed, this is what has been held since the last rearm.
    outcome.shot = recorder.shot();
    if (full)
        outcome.shots += 1;
    // The final report always goes out, with a picture if one is asked for.
    progress(true);
    return outcome;
}
