#pragma once

#include "model/ParamExchange.h"

#include <QString>

// A bar with counts on standard error, redrawn in place, for a whole-set exchange; nothing at
// all when standard error is not a terminal, so scripts and logs stay clean.
class ProgressBar {
public:
    // `total` things to do; each step of the exchange does `per_step` of them.
    ProgressBar(const QString& label, int total, int per_step);
    ~ProgressBar(); // clears the bar's line
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    Progress progress();

private:
    void draw() const;

    QString label_;
    int total_;
    int per_step_;
    int done_ = 0;
    bool shown_;
};
