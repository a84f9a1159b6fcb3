#pragma once

#include "model/line/CaptureRecorder.h"

#include <QList>
#include <QPointF>

#include <array>
#include <vector>

// A capture as a plot of `columns` columns shows it: in each column the smallest and the
// largest reading of each value of each drive, in their time order. Drawing it costs the same
// whatever the rate, and no spike is lost between two drawn points. Made where the samples are
// (the line's thread), so the window draws a few thousand points and never every sample.
struct CapturePicture {
    // The time axis in milliseconds: from the trigger, or while armed from the newest sample.
    double from_ms = 0;
    double to_ms = 0;
    bool triggered = false;
    // points[drive][k]: value k (0 status, 1..6 the live values) as (ms, value).
    std::vector<std::array<QList<QPointF>, 7>> points;

    // The picture of what `recorder` holds: armed, the `pre_s` before the newest sample;
    // triggered, `pre_s` before the trigger to `post_s` after it.
    static CapturePicture of(const CaptureRecorder& recorder, int drives, int columns,
                             double pre_s, double post_s);
    // The same of a finished recording.
    static CapturePicture of(const CaptureShot& shot, int drives, int columns, double pre_s,
                             double post_s);
};
