/*
 * Watches samples for the trigger and keeps the recording. `take` moves from Armed to Triggered
 * and then to Full. Before the trigger, samples go into a ring bounded by the pre-trigger span;
 * from the trigger sample on, they go into `post_` until the post-trigger span has passed. `fires`
 * compares each sample with the same drive's previous sample, kept in `last_`. `shot` joins the
 * ring, cut to its span, with the post part, and `rearm` empties both and keeps the last values.
 */
#include "CaptureRecorder.h"

#include <cmath>

// Negative spans count as zero and are rounded to whole microseconds. `pre_us_` is declared before
// `ring_`, so the ring is built with that rounded span.
CaptureRecorder::CaptureRecorder(const CaptureTrigger& trigger, double pre_s, double post_s)
    : trigger_(trigger), pre_us_(std::llround(std::max(pre_s, 0.0) * 1e6)),
      post_us_(std::llround(std::max(post_s, 0.0) * 1e6)), ring_(pre_us_) {
    // Nothing comes before "at once".
    if (trigger_.kind == CaptureTrigger::Kind::Now)
        pre_us_ = 0;
}

bool CaptureRecorder::fires(const CaptureSample& sample) const {
    // A manual request or a "now" trigger fires on any sample, even a drive's first.
    if (manual_ || trigger_.kind == CaptureTrigger::Kind::Now)
        return true;
    const auto drive = std::size_t(sample.drive);
    if (drive >= seen_.size() || !seen_[drive])
        return false; // a crossing needs a value before it
    const LiveValues& before = last_[drive];
    switch (trigger_.kind) {
    case CaptureTrigger::Kind::Status: {
        const float was = before[0], now = sample.values[0];
        // Any change of the status value fires, but not a change to or from NaN.
        return !std::isnan(was) && !std::isnan(now) && was != now;
    }
    case CaptureTrigger::Kind::Rising:
    case CaptureTrigger::Kind::Falling: {
        const auto k = std::size_t(trigger_.value);
        // Only value slots from 1 up can carry a level trigger; slot 0 is the status.
        if (k < 1 || k >= before.size())
            return false;
        const double was = before[k], now = sample.values[k];
        if (std::isnan(was) || std::isnan(now))
            return false;
        // With a rising trigger at level 5, going from 4.9 to 5.0 fires. Going from 5.0 to 5.1
        // does not, because the earlier value was not below the level.
        return trigger_.kind == CaptureTrigger::Kind::Rising
                   ? was < trigger_.level && now >= trigger_.level
                   : was > trigger_.level && now <= trigger_.level;
    }
    case CaptureTrigger::Kind::Now:
    case CaptureTrigger::Kind::Manual:
        break;
    }
    return false;
}

CaptureRecorder::State CaptureRecorder::take(const CaptureSample& sample) {
    // Once full, a sample changes nothing, not even the last values, until `rearm`.
    if (state_ == State::Full)
        return state_;
    newest_us_ = sample.time_us;
    if (state_ == State::Armed) {
        if (fires(sample)) {
            manual_ = false;
            state_ = State::Triggered;
            trigger_us_ = sample.time_us;
            // The firing sample opens the post part, so the ring holds only samples from before
            // the trigger.
            post_.push_back(sample);
        } else {
            ring_.push(sample);
        }
    } else {
        post_.push_back(sample);
    }
    // The firing sample is checked as well, so a zero post span is full at once. With post 2 s and
    // a trigger at 1,000,000 µs, a sample at 3,000,000 µs fills the recording.
    if (state_ == State::Triggered && sample.time_us - trigger_us_ >= post_us_)
        state_ = State::Full;
    const auto drive = std::size_t(sample.drive);
    if (drive >= last_.size()) {
        last_.resize(drive + 1);
        seen_.resize(drive + 1, false);
    }
    // The last values are stored only after `fires` has used the earlier ones, so a crossing
    // compares two consecutive samples of one drive.
    last_[drive] = sample.values;
    seen_[drive] = true;
    return state_;
}

qint64 CaptureRecorder::pre_held_us() const {
    if (ring_.size() == 0)
        return 0;
    const qint64 end = state_ == State::Armed ? newest_us_ : trigger_us_;
    // The ring keeps one sample at or before the span's start, so the time held can exceed the
    // span; it is capped at `pre_us_`.
    return std::min(end - ring_.at(0).time_us, pre_us_);
}

qint64 CaptureRecorder::post_held_us() const {
    return state_ == State::Armed ? 0 : std::min(newest_us_ - trigger_us_, post_us_);
}

CaptureShot CaptureRecorder::shot() const {
    CaptureShot shot;
    shot.triggered = state_ != State::Armed;
    shot.complete = state_ == State::Full;
    const qint64 end = shot.triggered ? trigger_us_ : newest_us_;
    // The ring follows the newest sample before the trigger; cut it to the span before the
    // trigger, keeping the one sample at or before its start.
    std::size_t first = 0;
    // With pre 1 s, a trigger at 5.0 s and ring times 3.8, 3.9, 4.1 and 4.5 s, the cut-off is 4.0
    // s. `first` stops at 3.9 because 4.1 is past 4.0, so 3.8 is dropped and 3.9 is kept as the
    // sample covering the start.
    while (first + 1 < ring_.size() && ring_.at(first + 1).time_us <= end - pre_us_)
        ++first;
    shot.samples.reserve(ring_.size() - first + post_.size());
    for (std::size_t i = first; i < ring_.size(); ++i)
        shot.samples.push_back(ring_.at(i));
    // Triggered, the trigger sample is the first of the post part, which comes right after the
    // ring samples. Not triggered, it is the newest ring sample, or 0 when nothing is held.
    shot.trigger_index = shot.triggered ? shot.samples.size()
                                        : (shot.samples.empty() ? 0 : shot.samples.size() - 1);
    shot.samples.insert(shot.samples.end(), post_.begin(), post_.end());
    shot.trigger_us = end;
    return shot;
}

void CaptureRecorder::rearm() {
    // `last_`, `seen_`, `trigger_us_` and `newest_us_` are not reset here.
    ring_.clear();
    post_.clear();
    state_ = State::Armed;
    manual_ = false;
}
