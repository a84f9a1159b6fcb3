#pragma once

#include "model/line/ParamExchange.h"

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
    // Where a search stands, with a note after the counts ("осталось ≈ 3 мин 20 с"); a smaller
    // count or another total starts the tenths over, as a new run of the search does.
    void show(int done, int total, const QString& note = {});
    // Takes the bar off its line so that something else can be printed there; the next count
    // draws it again.
    void clear();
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
    QString note_;
    int tenths_logged_ = 0; // when not a terminal
};
