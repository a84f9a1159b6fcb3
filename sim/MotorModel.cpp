/*
 * Keeps one simulated drive's signed output frequency and turns it into register readings. command
 * first calls advance, so the time since the last call is ramped under the old direction before
 * the new one applies. advance integrates the elapsed seconds in straight segments and passes
 * through zero on a reversal. status and live only read what advance leaves in frequency_,
 * direction_ and ramp_, while halt zeroes that state and restarts the clock at now.
 */
#include "MotorModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

int sign(double x) {
    return (x > 0) - (x < 0);
}

// Rounds to the nearest integer and clamps, so a negative value reads 0 and 70000 reads 65535.
quint16 to_register(double x) {
    return quint16(std::clamp(std::lround(x), 0L, 65535L));
}

} // namespace

void MotorModel::command(int cmd, Clock::time_point now, const MotorParams& params) {
    advance(now, params);
    switch (cmd) {
    case 1:
        direction_ = 1;
        last_run_status_ = 1;
        break;
    case 2:
        direction_ = -1;
        last_run_status_ = 2;
        break;
    // Stop clears only the direction. last_run_status_ stays, so status keeps reporting the old
    // direction until the ramp reaches zero.
    case 6:
        direction_ = 0;
        break;
    default:
        break;
    }
}

void MotorModel::halt(Clock::time_point now) {
    frequency_ = 0;
    direction_ = 0;
    ramp_ = 0;
    last_run_status_ = 3;
    last_ = now;
}

void MotorModel::advance(Clock::time_point now, const MotorParams& params) {
    // last_ moves to now even when now is not later, so a call with an earlier time ramps nothing.
    double remaining = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    if (remaining <= 0)
        return;

    const double max_hz = std::max(params.max_frequency, 1) / 100.0;
    const double target = direction_ * std::min(params.reference, params.max_frequency) / 100.0;
    // A ramp time of zero means the drive follows the reference at once.
    const auto rate = [max_hz](int tenths) {
        // Gives Hz per second. With a 50 Hz maximum and accel_time 100 (10 s) the rate is 5 Hz/s,
        // and an infinite rate makes needed zero below.
        return tenths > 0 ? max_hz / (tenths / 10.0) : std::numeric_limits<double>::infinity();
    };

    ramp_ = 0;
    // Each pass either reaches its goal and keeps the leftover time, or spends all the remaining
    // time on the way. Example: from 20 Hz toward a -50 Hz target at 5 Hz/s with 6 s, it takes 4 s
    // to stop, then 2 s accelerating to -10 Hz.
    while (remaining > 0 && frequency_ != target) {
        const bool slowing = frequency_ != 0 && (sign(target) != sign(frequency_) ||
                                                 std::abs(target) < std::abs(frequency_));
        // A change of direction slows to zero first.
        const double goal = slowing && sign(target) != sign(frequency_) ? 0.0 : target;
        const double r = rate(slowing ? params.decel_time : params.accel_time);
        const double distance = std::abs(goal - frequency_);
        const double needed = distance / r;
        ramp_ = slowing ? -1 : 1;
        if (needed <= remaining) {
            frequency_ = goal;
            remaining -= needed;
        } else {
            frequency_ += sign(goal - frequency_) * r * remaining;
            remaining = 0;
        }
    }
    // ramp_ keeps the direction of the last segment only while the target is still ahead.
    if (frequency_ == target)
        ramp_ = 0;
}

int MotorModel::status() const {
    if (direction_ != 0 || frequency_ != 0)
        return last_run_status_;
    return 3;
}

// Load is the output frequency over the rated frequency, taken as 50 Hz when the rated value is
// zero. At 25 Hz of 50 the voltage is half of a rated 380 V.
std::array<quint16, 6> MotorModel::live(const MotorParams& params) const {
    const double f = std::abs(frequency_);
    const double rated_hz = params.rated_frequency > 0 ? params.rated_frequency / 100.0 : 50.0;
    const double rated_amps = params.rated_current / 100.0;
    const double load = f / rated_hz;
    const bool turning = f > 0;

    const double volts = params.rated_voltage * std::min(load, 1.0);
    // Magnetising current plus a load that grows with speed; more while speeding up.
    const double amps =
        turning ? rated_amps * (0.35 + 0.25 * std::min(load, 1.0) + (ramp_ > 0 ? 0.3 : 0.0)) : 0.0;
    const double watts = std::sqrt(3.0) * volts * amps * 0.8;
    const double torque =
        turning ? 20.0 + 10.0 * std::min(load, 1.0) + (ramp_ > 0 ? 25.0 : 0.0) : 0.0;
    // The DC bus sags a little under load and rises while the motor brakes.
    const double bus = 540.0 - amps * 0.4 + (ramp_ < 0 ? 15.0 : 0.0);

    return {to_register(bus * 10),   to_register(volts),         to_register(amps * 100),
            to_register(watts * 10), to_register(torque * 1000), to_register(f * 100)};
}
