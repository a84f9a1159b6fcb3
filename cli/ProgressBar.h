#pragma once

#include "model/ParamExchange.h"

#include <QString>

// A bar with counts on standard error, redrawn in place, for a whole-set exchange. When standard
// error is not a terminal, a plain line with the count for every tenth of the way instead, so a
// log shows how far a long exchange got without filling up.
class ProgressBar {
public:
    // `total` things to do; each step of the exchange does `per_step` of them.
    ProgressBar(const QString& label, int total, int per_step);
    ~ProgressBar(); // clears the bar's line
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    Progress progress();
    // The exchange got through: the full count, also where its steps fall short of it (a read
    // steps once for every three records).
    void finish();

private:
    void draw();

    QString label_;
    int total_;
    int per_step_;
    int done_ = 0;
    bool shown_;
    int tenths_logged_ = 0; // when not a terminal
};
