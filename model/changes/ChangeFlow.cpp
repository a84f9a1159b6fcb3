/*
 * Runs the shared steps of a drive change as asynchronous jobs on the session. Each continuation
 * is wrapped by step(), so it holds the flow alive until it runs. back_up and read_back post a
 * job, then either continue with the given callback or end the flow. A failure can be kept early
 * with fail_later() and reported later by fail(). finish() hands the accumulated result to done
 * once.
 */
#include "ChangeFlow.h"

ChangeFlow::ChangeFlow(DriveSession& session, ParamRecords records, ChangeQuestions& questions,
                       QObject* receiver, Options options, Done done)
    : session_(session), questions_(questions), receiver_(receiver), receiver_given_(receiver),
      options_(std::move(options)), done_(std::move(done)) {
    result_.records = std::move(records);
    result_.line = session.line();
    result_.line_open = session.connected();
}

void ChangeFlow::back_up(std::function<void()> then) {
    if (!options_.backup) {
        // When no backup is asked for, the next step runs at once, synchronously.
        then();
        return;
    }
    questions_.stage_started(ChangeStage::Backup);
    questions_.stage_job(session_.backup(
        options_.codes, result_.records, receiver_given_,
        step<BackupResult>([this, then = std::move(then)](BackupResult saved) {
            questions_.stage_ended(ChangeStage::Backup, !saved.path.isEmpty());
            result_.backup = saved.path;
            // "Отмена" while the backup was written: nothing is sent.
            if (saved.cancelled())
                return finish(ChangeEnd::Cancelled);
            if (!saved.path.isEmpty())
                return then();
            // why_not takes precedence over error as the stored reason, and it is the reason the
            // user is asked about.
            result_.backup_error = saved.why_not.isEmpty() ? saved.error : saved.why_not;
            if (questions_.go_on_without_backup(result_.backup_error, saved.folder))
                return then();
            finish(ChangeEnd::NoBackup);
        }),
        options_.tag, options_.backup_kind));
}

void ChangeFlow::read_back(DriveSession::ReadBack after, std::function<void()> then) {
    const Progress progress = questions_.stage_started(ChangeStage::ReadBack);
    questions_.stage_job(session_.readBack(
        after, result_.records, receiver_given_,
        step<ReadResult>([this, then = std::move(then)](ReadResult read) {
            questions_.stage_ended(ChangeStage::ReadBack, read.done());
            // What was read keeps its new value, also when the read stopped.
            result_.records = std::move(read.records);
            take_line(read);
            if (read.cancelled())
                return finish(ChangeEnd::Cancelled);
            if (read.failed()) {
                result_.read_error = read.error;
                return fail(ChangeStage::ReadBack, read);
            }
            result_.read_back = true;
            then();
        }),
        progress));
}

void ChangeFlow::take_line(const JobResult& job) {
    result_.line = job.line;
    result_.line_open = job.line_open;
}

void ChangeFlow::fail_later(ChangeStage stage, const JobResult& job) {
    if (!failure_)
        failure_.emplace(stage, job);
}

void ChangeFlow::fail(ChangeStage stage, const JobResult& job) {
    take_line(job);
    fail_later(stage, job);
    // failure_ is set by now: either the earlier kept failure, which wins, or this job's.
    result_.failed_at = failure_->first;
    result_.error = failure_->second.error;
    result_.exception = failure_->second.exception;
    finish(ChangeEnd::Failed);
}

void ChangeFlow::finish(ChangeEnd end) {
    result_.end = end;
    if (end == ChangeEnd::Cancelled)
        result_.outcome = JobOutcome::Cancelled;
    else if (end == ChangeEnd::Failed)
        result_.outcome = JobOutcome::Failed;
    // done_ runs at most once, because exchange clears it and a later finish() does nothing. It is
    // also skipped when a receiver was given and has since been destroyed. result_ is moved out to
    // it.
    const bool alive = receiver_given_ == nullptr || !receiver_.isNull();
    if (done_ && alive)
        std::exchange(done_, nullptr)(std::move(result_));
}
