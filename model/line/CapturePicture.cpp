/*
 * Turns a capture's samples into a plot that costs the same to draw at any sample rate: the time
 * axis is cut into `columns` equal columns, and each drive's value keeps only its lowest and
 * highest reading in each column. Both `of` overloads hand `decimate` a visitor over the samples,
 * one over a live recorder and one over a finished shot. Times are measured from `zero_us`, which
 * is the trigger or, while armed, the newest sample.
 */
#include "CapturePicture.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

struct Column {
    float low = std::numeric_limits<float>::max();
    float high = std::numeric_limits<float>::lowest();
    qint64 low_at = 0;
    qint64 high_at = 0;
    bool used = false;
};

// Gathers the samples `for_each` gives into columns, then lays out the points.
template <typename ForEach>
CapturePicture decimate(ForEach&& for_each, bool triggered, qint64 zero_us, int drives,
                        int columns, double pre_s, double post_s) {
    CapturePicture picture;
    picture.triggered = triggered;
    // The axis starts `pre_s` before zero. Untriggered, it ends at zero. For example, pre 1 s and
    // post 2 s give −1000..2000 ms once triggered, and −1000..0 ms while armed.
    picture.from_ms = -pre_s * 1000;
    picture.to_ms = triggered ? post_s * 1000 : 0;
    if (picture.to_ms <= picture.from_ms)
        picture.to_ms = picture.from_ms + 1; // a capture of nothing before and after still has an axis
    columns = std::max(columns, 1);
    drives = std::max(drives, 1);
    const double width_ms = (picture.to_ms - picture.from_ms) / columns;
    // One cell per drive, per value slot and per column, laid out drive-major as (drive * 7 + k) *
    // columns + c. Every lookup below must use the same order.
    std::vector<Column> grid(std::size_t(drives) * 7 * std::size_t(columns));
    for_each([&](const CaptureSample& s) {
        if (s.drive < 0 || s.drive >= drives)
            return;
        const double ms = double(s.time_us - zero_us) / 1000;
        // With −1000..2000 ms over 300 columns, each column is 10 ms wide. A sample 25 ms after
        // zero lands in column floor((25 + 1000) / 10) = 102.
        const int c = int(std::floor((ms - picture.from_ms) / width_ms));
        if (c < 0 || c >= columns)
            return;
        for (std::size_t k = 0; k < 7; ++k) {
            const float v = s.values[k];
            // An unread value (NaN) does not mark a column as used, so a value nobody read draws
            // no points.
            if (std::isnan(v))
                continue;
            Column& col = grid[(std::size_t(s.drive) * 7 + k) * std::size_t(columns) + std::size_t(c)];
            col.used = true;
            // The strict comparisons keep the earliest sample among equal extremes.
            if (v < col.low) {
                col.low = v;
                col.low_at = s.time_us;
            }
            if (v > col.high) {
                col.high = v;
                col.high_at = s.time_us;
            }
        }
    });
    picture.points.resize(std::size_t(drives));
    for (std::size_t d = 0; d < std::size_t(drives); ++d)
        for (std::size_t k = 0; k < 7; ++k) {
            QList<QPointF>& points = picture.points[d][k];
            for (std::size_t c = 0; c < std::size_t(columns); ++c) {
                const Column& col = grid[(d * 7 + k) * std::size_t(columns) + c];
                if (!col.used)
                    continue;
                const auto point = [&](qint64 at, float v) {
                    return QPointF(double(at - zero_us) / 1000, double(v));
                };
                // The two extremes are put in time order so that the line passes through them as
                // the samples did.
                QPointF a = point(col.low_at, col.low), b = point(col.high_at, col.high);
                if (b.x() < a.x())
                    std::swap(a, b);
                points.append(a);
                // When the low and the high come from the same sample (for instance a column with
                // one reading), only one point is drawn.
                if (col.low_at != col.high_at)
                    points.append(b);
            }
        }
    return picture;
}

} // namespace

CapturePicture CapturePicture::of(const CaptureRecorder& recorder, int drives, int columns,
                                  double pre_s, double post_s) {
    // Triggered and Full both count as triggered. While armed, the axis ends at the newest sample,
    // so the plot scrolls with the line.
    const bool triggered = recorder.state() != CaptureRecorder::State::Armed;
    return decimate([&](auto&& f) { recorder.for_each(f); }, triggered,
                    triggered ? recorder.trigger_us() : recorder.newest_us(), drives, columns,
                    pre_s, post_s);
}

CapturePicture CapturePicture::of(const CaptureShot& shot, int drives, int columns, double pre_s,
                                  double post_s) {
    return decimate(
        [&](auto&& f) {
            for (const CaptureSample& s : shot.samples)
                f(s);
        },
        shot.triggered, shot.trigger_us, drives, columns, pre_s, post_s);
}
