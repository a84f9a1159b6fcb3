/*
 * Runs a factory reset as a chain of session jobs, each step started from the previous job's
 * result: the confirmation, an optional open or read of the set at `open_at`, the backup, the
 * reset command, then the whole-set read back. A declined question ends the flow before any job is
 * posted. A cancelled open, set read or reset ends it as Cancelled. result_.records starts as the
 * given set and, when the set is read at `open_at`, becomes what that read returned.
 */
#include "FactoryReset.h"

#include "model/SeriesCatalog.h"

void FactoryReset::start(DriveSession& session, ParamRecords records, ChangeQuestions& questions,
                         QObject* receiver, Options options, Done done,
                         std::optional<LineSettings> open_at) {
    session.use_registers(registers_of(records)); // the reset sequence of the drive's series
    std::shared_ptr<FactoryReset> flow(new FactoryReset(
        session, std::move(records), questions, receiver, std::move(options), std::move(done)));
    flow->begin(open_at);
}

void FactoryReset::begin(const std::optional<LineSettings>& open_at) {
    // The reset wipes the drive's whole configuration; there is no way back.
    if (!questions_.confirm_reset(open_at ? *open_at : session_.line()))
        return finish(ChangeEnd::Declined);
    if (!open_at)
        return back_up([this] { reset(); });
    if (!options_.backup) {
        questions_.stage_job(session_.open(
            *open_at, receiver_given_, step<JobResult>([this](JobResult job) { opened(job); })));
        return;
    }
    // The drive's whole set as it is before the reset wipes it.
    const Progress progress = questions_.stage_started(ChangeStage::Read);
    questions_.stage_job(session_.connect(*open_at, result_.records, receiver_given_,
                                          step<ReadResult>([this](ReadResult job) {
                                              questions_.stage_ended(ChangeStage::Read,
                                                                     job.done());
                                              // A read that stopped keeps the values it read
                                              // before stopping, so result_.records holds them
                                              // even when opened() then ends the flow.
                                              result_.records = std::move(job.records);
                                              opened(job);
                                          }),
                                          progress));
}

// Shared by the plain open and the read of the set: any outcome but Done stops the flow before the
// reset command is sent, and a failure counts against the Read stage even when only the port was
// opened.
void FactoryReset::opened(const JobResult& job) {
    take_line(job);
    if (job.cancelled())
        return finish(ChangeEnd::Cancelled);
    if (job.failed())
        return fail(ChangeStage::Read, job);
    back_up([this] { reset(); });
}

void FactoryReset::reset() {
    questions_.stage_started(ChangeStage::Reset);
    questions_.stage_job(
        session_.factoryReset(receiver_given_, step<JobResult>([this](JobResult job) {
                                  questions_.stage_ended(ChangeStage::Reset, job.done());
                                  take_line(job);
                                  if (job.cancelled())
                                      return finish(ChangeEnd::Cancelled);
                                  result_.reset_sent = job.done();
                                  // A failed reset does not end the flow here: fail_later notes
                                  // it, the read back still runs, and its continuation then
                                  // reports a failure of the Reset stage; a cancelled reset
                                  // returns earlier and skips the read back.
                                  if (job.failed())
                                      fail_later(ChangeStage::Reset, job);
                                  // What the drive holds now, wherever it answers.
                                  read_back(DriveSession::ReadBack::AfterReset, [this, job] {
                                      if (failed_earlier())
                                          return fail(ChangeStage::Reset, job);
                                      finish(ChangeEnd::Done);
                                  });
                              })));
}
