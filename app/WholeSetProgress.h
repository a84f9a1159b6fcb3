#pragma once

#include "dialogs/load_windows.h"
#include "model/line/DriveSession.h"
#include "model/line/ParamExchange.h"

#include <memory>

class QWidget;

// The progress window of a whole-set exchange (read, write, reset, read-back). While it is open
// the main window repaints but takes no input, and can still be closed; its "Отмена" cancels
// the exchange's job alone.
class WholeSetProgress {
public:
    explicit WholeSetProgress(QWidget* window) : window_(window) {}

    // The reading form, or the writing form for `writing`.
    void open(bool writing);
    // The job "Отмена" cancels: the one the progress window stands for.
    void track(JobHandle job) { job_ = std::move(job); }
    // What the session moves the bar with; harmless once the window has closed.
    Progress hooks();
    void close();

    bool is_open() const { return progress_ != nullptr; }
    load_windows* window() const { return progress_.get(); }

private:
    QWidget* window_;
    std::unique_ptr<load_windows> progress_;
    JobHandle job_;
};
