#pragma once

#include "model/files/TrendStore.h"

#include <QtGlobal>

#include <cstddef>
#include <vector>

// One reading of a drive during a capture.
struct CaptureSample {
    // The middle of the request and its reply, in microseconds from the capture's start, on the
    // monotonic clock.
    qint64 time_us = 0;
    int drive = 0; // index in the capture's drives
    // [0]: the drive's status as last read; [1..6] the live values in their units; NaN for what
    // was not read.
    LiveValues values{};
};

// The samples of the last `span_us` before the newest, oldest first, in a ring that grows only
// while the span holds more samples than it has room for: its memory is what the span needs at
// the rate the line gives. One sample at or before the span's start is kept, so that the span is
// covered whole once the samples reach back that far.
class CaptureRing {
public:
    explicit CaptureRing(qint64 span_us) : span_us_(span_us) {}

    void push(const CaptureSample& sample);
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return slots_.size(); }
    // Oldest first.
    const CaptureSample& at(std::size_t i) const { return slots_[(head_ + i) % slots_.size()]; }
    void clear() {
        head_ = 0;
        size_ = 0;
    }

private:
    std::vector<CaptureSample> slots_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    qint64 span_us_;
};
