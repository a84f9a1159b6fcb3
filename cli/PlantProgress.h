#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <vector>

// How far a run over a plant's lines got, on standard error. On a terminal, a line for every line
// of the plant, redrawn in place: drives done of the line's total and the time left at the pace
// so far. Otherwise a plain line for every tenth of the plant's drives, so a log shows progress
// without filling up.
class PlantProgress {
public:
    // The plant's lines by name and how many things (drives, tries: `unit`) each has to do.
    PlantProgress(const QString& label, const QString& unit, const QStringList& lines,
                  const std::vector<int>& totals);
    ~PlantProgress(); // leaves the lines as they stand
    PlantProgress(const PlantProgress&) = delete;
    PlantProgress& operator=(const PlantProgress&) = delete;

    // `done` of `total` on `line`; `left_ms` the time left if known, else it is estimated from
    // the pace so far.
    void line_done(int line, int done, int total, qint64 left_ms = -1);

private:
    void draw();

    QString label_;
    QString unit_;
    QStringList names_;
    std::vector<qint64> left_ms_;
    std::vector<int> totals_;
    std::vector<int> done_;
    std::vector<qint64> finished_at_; // ms when the line's last drive ended
    QElapsedTimer clock_;
    bool shown_;
    bool drawn_ = false;
    int tenths_logged_ = 0;
};
