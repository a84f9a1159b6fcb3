#pragma once

#include "model/changes/ChangeQuestions.h"
#include "model/changes/ChangeResult.h"
#include "model/line/DriveSession.h"
#include "model/line/ParamSet.h"

#include <QPointer>

#include <functional>
#include <optional>
#include <utility>
#include <memory>

// What every change to the drive shares: the session it runs on, the questions its user
// answers, the result it builds, and the steps of the backup before the change and the read
// back after it. A flow lives as long as one of its jobs is out (each holds it); its end is
// handed to `done` once, on the session's thread, unless `receiver` has gone by then.
class ChangeFlow : public std::enable_shared_from_this<ChangeFlow> {
public:
    using Done = std::function<void(ChangeResult)>;

    struct Options {
        // A backup of the drive's set before the change (qmr-cli's --no-backup: none).
        bool backup = true;
        // The order of the backup file's lines.
        CodeList codes = qmr_code_list();
        // The drive's tag in the plant inventory open, if any: its backups are kept under it.
        QString tag;
        // Why the backup is taken (a roll back marks its own, so it is never taken for the
        // last write).
        BackupStore::Kind backup_kind = BackupStore::Kind::BeforeChange;
    };

    virtual ~ChangeFlow() = default;
    ChangeFlow(const ChangeFlow&) = delete;
    ChangeFlow& operator=(const ChangeFlow&) = delete;

protected:
    ChangeFlow(DriveSession& session, ParamRecords records, ChangeQuestions& questions,
               QObject* receiver, Options options, Done done);

    // Saves the backup of the records' drive values (when asked for), then `then`; a backup that
    // fails asks whether to go on without it and ends the flow with NoBackup if not.
    void back_up(std::function<void()> then);
    // Reads the whole set back after the change, then `then` with the read's outcome; a read
    // that fails (the session has closed the line) or is cancelled ends the flow.
    void read_back(DriveSession::ReadBack after, std::function<void()> then);
    // Ends the flow with `end`.
    void finish(ChangeEnd end);
    // Ends the flow with the failure of `job` at `stage`, or with the failure kept by
    // fail_later() before it.
    void fail(ChangeStage stage, const JobResult& job);
    // Keeps the failure of `job` at `stage` as the flow's, which goes on; the first one kept
    // is the one reported.
    void fail_later(ChangeStage stage, const JobResult& job);
    bool failed_earlier() const { return failure_.has_value(); }
    // Takes the line as `job` left it.
    void take_line(const JobResult& job);

    // The job the next step posts runs on this flow while it is out.
    template <typename Result> std::function<void(Result)> step(std::function<void(Result)> f) {
        return [self = shared_from_this(), f = std::move(f)](Result r) { f(std::move(r)); };
    }

    DriveSession& session_;
    ChangeQuestions& questions_;
    QPointer<QObject> receiver_;
    QObject* receiver_given_;
    Options options_;
    ChangeResult result_;

private:
    Done done_;
    std::optional<std::pair<ChangeStage, JobResult>> failure_;
};
