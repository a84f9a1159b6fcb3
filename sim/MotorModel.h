#pragma once

#include <QtGlobal>

#include <array>
#include <chrono>

// Drive parameters the motor model follows, as raw register values.
struct MotorParams {
    int reference = 5000;       // Hz × 100 (P008)
    int max_frequency = 5000;   // Hz × 100 (P010); the ramp times are for 0 to this
    int accel_time = 100;       // s × 10 (P017)
    int decel_time = 100;       // s × 10 (P018)
    int rated_voltage = 380;    // V (P102)
    int rated_current = 500;    // A × 100 (P103)
    int rated_frequency = 5000; // Hz × 100 (P104)
};

// A simple V/f drive with a motor on it: the output frequency ramps toward the reference
// in the commanded direction, and voltage, current, power, torque and the DC bus follow.
class MotorModel {
public:
    using Clock = std::chrono::steady_clock;

    explicit MotorModel(Clock::time_point now = Clock::now()) : last_(now) {}

    // Run command as written to 0x2000: 1 forward, 2 reverse, 6 stop; others are ignored.
    void command(int cmd, Clock::time_point now, const MotorParams& params);
    // Moves the ramp on to `now`.
    void advance(Clock::time_point now, const MotorParams& params);
    // Puts the model back at standstill, as after power-up.
    void halt(Clock::time_point now);

    // Status register 0x3000: 1 forward, 2 reverse, 3 stopped. A drive that was told to stop
    // reports its last direction until the frequency has reached zero.
    int status() const;
    // Registers 0x1002..0x1007: DC bus (V × 10), output voltage (V), current (A × 100),
    // power (W × 10), torque (% × 1000), output frequency (Hz × 100).
    std::array<quint16, 6> live(const MotorParams& params) const;

private:
    double frequency_ = 0; // Hz, negative in reverse
    int direction_ = 0;    // +1 forward, -1 reverse, 0 stop commanded
    int last_run_status_ = 3;
    int ramp_ = 0; // +1 speeding up, -1 slowing down, 0 steady
    Clock::time_point last_;
};
