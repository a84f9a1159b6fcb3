#pragma once

#include "model/line/DriveSession.h"
#include "model/plant/PlantInventory.h"
#include "model/service/DriveWatch.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// How one line's exchanges went, for the metrics.
struct LineStats {
    QString name;
    QString port;
    quint64 exchanges = 0;         // polls sent, answered or not
    double exchange_seconds = 0;   // their time in all, request to result
    quint64 cycles = 0;            // cycles started
    quint64 cycles_missed = 0;     // rate ticks given up: the line could not catch them up
    std::map<QString, quint64> errors; // by kind: "timeout", "reply", "exception", "port"
};

// One line of a served plant: its own session (so one line's silence never holds another) and
// its drives polled one after the other at the plant's rate. A cycle starts at each tick of
// the rate; ticks that find the last cycle still running (held up by a time-out) are caught up
// right after it, a few at most: beyond that they are missed rather than queued, so a line too
// slow for its rate never piles up requests. A drive that does not answer is asked again at the next
// cycle and then ever less often — twice the rate, four times, … up to the ceiling — so that it
// costs its line at most one time-out per cycle and then one per ceiling while its neighbours
// keep their rate.
class LinePoller : public QObject {
    Q_OBJECT
public:
    // `drives`: the watches of the line's drives, in the line's order, owned by the caller and
    // outliving this object; `registers`: their series' fixed registers, in the same order.
    LinePoller(const PlantLine& line, LineStats& stats, std::vector<DriveWatch*> drives,
               std::vector<SeriesRegisters> registers, int poll_ms, int backoff_max_ms,
               QObject* parent = nullptr);
    ~LinePoller() override;

    void start();
    // No new request; the request in flight ends on the line's thread (its port is let go
    // then). Nothing more is reported.
    void stop();
    // Takes the line from the polls for a backup: `paused` is called once no request is in
    // flight and the port is closed. Ticks meanwhile are not counted as due.
    void pause(std::function<void()> paused);
    void resume();
    bool paused() const { return paused_; }

    // Milliseconds on the clock the drives' times are on.
    static qint64 now_ms();

signals:
    // A poll of drive `drive` (an index into the line's drives) has come back; its watch is
    // updated.
    void polled(int drive, bool answered);

private:
    static constexpr int max_pending_cycles = 3;

    void tick();
    void start_cycle();
    void next();
    void done(int drive, const PollResult& result, qint64 took_ms);

    PlantLine line_;
    LineStats& stats_;
    std::vector<DriveWatch*> drives_;
    std::vector<SeriesRegisters> registers_;
    int poll_ms_;
    int backoff_max_ms_;
    std::unique_ptr<DriveSession> session_;
    QTimer timer_;
    std::deque<int> due_;   // the drives left in this cycle
    int pending_ = 0;       // ticks to catch up
    bool in_flight_ = false;
    bool cycle_running_ = false;
    bool pausing_ = false;
    bool paused_ = false;
    bool stopped_ = false;
    std::function<void()> on_paused_;
    JobHandle job_;
};
