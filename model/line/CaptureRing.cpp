#include "CaptureRing.h"

void CaptureRing::push(const CaptureSample& sample) {
    // The oldest goes once the next one is old enough to start the span alone.
    const qint64 start = sample.time_us - span_us_;
    while (size_ >= 2 && at(1).time_us <= start) {
        head_ = (head_ + 1) % slots_.size();
        --size_;
    }
    if (size_ == slots_.size()) {
        std::vector<CaptureSample> grown;
        grown.reserve(std::max<std::size_t>(64, 2 * slots_.size()));
        for (std::size_t i = 0; i < size_; ++i)
            grown.push_back(at(i));
        grown.resize(grown.capacity());
        slots_ = std::move(grown);
        head_ = 0;
    }
    slots_[(head_ + size_) % slots_.size()] = sample;
    ++size_;
}
