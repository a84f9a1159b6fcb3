#pragma once

#include "modbus/ModbusClient.h"
#include "model/base/CancelFlag.h"
#include "model/line/CaptureControl.h"
#include "model/line/CapturePicture.h"
#include "model/line/CaptureRecorder.h"
#include "model/line/CaptureSettings.h"
#include "model/series/DriveSeries.h"

#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

// How one drive fared in a capture.
struct CaptureDrive {
    int address = 0;
    qint64 samples = 0;
    int failures = 0;    // requests without a usable reply
    qint64 lost_us = 0;  // line time those requests took, with the quiet after each
    bool silent = false; // its last request got no reply
    float status = std::numeric_limits<float>::quiet_NaN(); // as last read
    QString error;       // the last failure's cause
};

// Where a running capture stands, reported every tenth of a second.
struct CaptureProgress {
    CaptureRecorder::State state = CaptureRecorder::State::Armed;
    qint64 pre_held_us = 0;
    qint64 post_held_us = 0;
    qint64 samples = 0;
    double rate = 0;  // samples a second so far, all drives
    double limit = 0; // what the line can carry
    std::vector<CaptureDrive> drives;
    int shots = 0; // full recordings handed over so far (re-armed)
    // When the control asks for one, five times a second: the plot of what is held.
    std::optional<CapturePicture> picture;
};

// How a capture ended.
struct CaptureOutcome {
    // The last recording: full, or what was held when the capture stopped.
    CaptureShot shot;
    bool stopped = false; // stopped (the control, a cancel) before a full recording
    std::vector<CaptureDrive> drives;
    // The moment the samples' times count from, on the monotonic clock.
    std::chrono::steady_clock::time_point origin{};
    qint64 elapsed_us = 0;
    qint64 samples = 0; // taken in all, all drives
    double rate = 0;
    double limit = 0;
    int shots = 0;
    // The line was lost (every drive silent for several requests in a row, or the port failed).
    std::exception_ptr failure;
};

// A capture on a line: reads the chosen live values of each drive in turn, back to back, with
// the status once every `status_period_ms`, time-stamps each reading at the middle of its request
// and reply, and feeds a CaptureRecorder until its recording is full (re-armed: until stopped).
// A drive that does not answer is asked again a second later (later still when its time-outs are
// long), so that the others lose no more than its time-outs; the capture gives up when every drive has failed three times in a row.
// Run commands given to the control are sent between two samples. The line addresses the drive
// it did before once the capture ends. Runs on the caller's thread (the line's); the callbacks
// are called there.
class CaptureRun {
public:
    struct Callbacks {
        std::function<void(const CaptureProgress&)> progress;
        std::function<void(const CaptureShot&)> shot; // each full recording when re-armed
    };
    static constexpr int failures_before_giving_up = 3;
    static constexpr int silent_retry_ms = 1000;
    static constexpr int progress_period_ms = 100;
    static constexpr int picture_period_ms = 200; // a picture with every other progress

    // `blocks`: one request for the values when they allow; `blocks_refused` as ReadOptions
    // keeps it. `control` and `cancel` may be null.
    CaptureRun(ModbusClient& client, const SeriesRegisters& registers, CaptureSettings settings,
               bool blocks, bool* blocks_refused, CaptureControl* control,
               const CancelFlag* cancel, Callbacks callbacks = {});

    CaptureOutcome run();
    // What the line can carry for these settings: samples a second.
    double limit() const;

private:
    using Clock = std::chrono::steady_clock;
    // The chosen values into `values`; the moment between the first request's start and the
    // last reply's end.
    Clock::time_point read_values(LiveValues& values);
    bool should_stop() const;
    // Sends the run commands given to the control, to the drive the line addressed at the start.
    void send_commands(std::vector<CaptureControl::Command> commands);

    ModbusClient& client_;
    SeriesRegisters registers_;
    CaptureSettings settings_;
    bool blocks_;
    bool* blocks_refused_;
    bool own_refusal_ = false;
    CaptureControl* control_;
    const CancelFlag* cancel_;
    Callbacks callbacks_;
    std::vector<int> chosen_; // value slots 0..5 read, those the series has
    int home_unit_;           // the drive the line addressed before: addressed again after
};
