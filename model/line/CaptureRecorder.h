#pragma once

#include "model/line/CaptureRing.h"
#include "model/line/CaptureSettings.h"

#include <vector>

// One recording of a capture: the samples before the trigger and after it, oldest first.
struct CaptureShot {
    std::vector<CaptureSample> samples;
    bool triggered = false;
    // The trigger sample's index and time; not triggered: the newest sample's.
    std::size_t trigger_index = 0;
    qint64 trigger_us = 0;
    bool complete = false; // the post-trigger part is full

    // Milliseconds from the trigger (or, not triggered, from the newest sample) of sample `i`.
    double time_ms(std::size_t i) const { return double(samples[i].time_us - trigger_us) / 1000; }
};

// Decides on the trigger and holds a capture's samples: the pre-trigger part in a ring bounded by
// its duration, then the post-trigger part until its duration is full. Knows no line: the capture
// job, the tests and the bench feed it samples.
class CaptureRecorder {
public:
    enum class State { Armed, Triggered, Full };

    CaptureRecorder(const CaptureTrigger& trigger, double pre_s, double post_s);

    // Takes the next sample (samples come in time order); ignored once full.
    State take(const CaptureSample& sample);
    // The engineer's trigger: the next sample taken fires, whatever the trigger kind.
    void trigger_next() { manual_ = true; }
    State state() const { return state_; }
    qint64 trigger_us() const { return trigger_us_; }
    // The time the samples reach: the newest sample's.
    qint64 newest_us() const { return newest_us_; }
    // How much of the pre- and post-trigger parts is recorded, in microseconds.
    qint64 pre_held_us() const;
    qint64 post_held_us() const;

    // What is held now: the pre-trigger part cut to its duration, then the post-trigger part.
    CaptureShot shot() const;
    // Calls `f` with each sample held, oldest first.
    template <typename F> void for_each(F&& f) const {
        for (std::size_t i = 0; i < ring_.size(); ++i)
            f(ring_.at(i));
        for (const CaptureSample& s : post_)
            f(s);
    }
    // Back to armed with nothing held; the values last seen stay, so a level already crossed
    // waits for the next crossing.
    void rearm();

private:
    bool fires(const CaptureSample& sample) const;

    CaptureTrigger trigger_;
    qint64 pre_us_;
    qint64 post_us_;
    CaptureRing ring_;
    std::vector<CaptureSample> post_;
    State state_ = State::Armed;
    bool manual_ = false;
    qint64 trigger_us_ = 0;
    qint64 newest_us_ = 0;
    std::vector<LiveValues> last_; // each drive's last sample, by drive
    std::vector<bool> seen_;
};
