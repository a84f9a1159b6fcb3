/*
 * Runs the factory reset as a chain of asynchronous steps, each continuing from the previous job's
 * callback. First the engineer is asked, and a line named by open_at is opened, read whole when a
 * backup is wanted. Next a probe checks who answers at the factory address, then back_up saves the
 * set and the reset command is sent. Last, read_back reads what the drive holds afterwards. Every
 * callback is wrapped by step<>, calls take_line first and ends in finish or fail with a
 * ChangeEnd. others_ carries fingerprints heard at the factory address into the reset's identity
 * check.
 */
#include "FactoryReset.h"

#include "modbus/PortAddress.h"
#include "model/series/DriveSeries.h"
#include "model/line/LineMove.h"
#include "model/line/ParamSet.h"
#include "model/series/SeriesCatalog.h"
#include "model/line/SeriesLine.h"

void FactoryReset::start(DriveSession& session, ParamRecords records, ChangeQuestions& questions,
                         QObject* receiver, Options options, Done done,
                         std::optional<LineSettings> open_at) {
    // The reset sequence and the factory line of the drive's series.
    session.use_series(series_or_qmr(records));
    std::shared_ptr<FactoryReset> flow(new FactoryReset(
        session, std::move(records), questions, receiver, std::move(options), std::move(done)));
    flow->begin(open_at);
}

ResetStep FactoryReset::plan(const LineSettings& line, const SeriesComm& comm) {
    ResetStep step;
    step.line = line;
    // Only a network port counts as a gateway: the reset moves the drive to its factory line, so
    // the question warns of that line and names the address the drive will then have.
    step.leaves_gateway = is_network_port(line.port);
    if (step.leaves_gateway)
        step.line_change = gateway_line_change_text(QStringLiteral("Сброс"),
                                                    factory_line_settings(comm, line)) +
                           QStringLiteral(" Адрес ПЧ после сброса — %1.").arg(comm.factory_address);
    return step;
}

void FactoryReset::begin(const std::optional<LineSettings>& open_at) {
    // The reset wipes the drive's whole configuration; there is no way back.
    if (!questions_.confirm_reset(
            plan(open_at ? *open_at : session_.line(), series_or_qmr(result_.records).comm)))
        return finish(ChangeEnd::Declined);
    // Already connected: the probe comes next, with no line to open.
    if (!open_at)
        return probe();
    // Without a backup the line is only opened; with one, connect also reads the whole set so the
    // backup is what the drive holds, not the records handed in.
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
                                              // The read set replaces the passed records before
                                              // opened() looks at the outcome.
                                              result_.records = std::move(job.records);
                                              opened(job);
                                          }),
                                          progress));
}

void FactoryReset::opened(const JobResult& job) {
    // The line is taken before the outcome is checked, so the session's line is recorded on cancel
    // and failure too.
    take_line(job);
    if (job.cancelled())
        return finish(ChangeEnd::Cancelled);
    if (job.failed())
        return fail(ChangeStage::Read, job);
    probe();
}

void FactoryReset::probe() {
    questions_.stage_started(ChangeStage::Reset);
    questions_.stage_job(session_.probeFactoryAddress(
        DriveFingerprint::registers_of(series_of(result_.records)), receiver_given_,
        step<ProbeResult>([this](ProbeResult job) {
            take_line(job);
            if (job.cancelled())
                return finish(ChangeEnd::Cancelled);
            if (job.failed())
                return fail(ChangeStage::Reset, job);
            // An answer at the factory address means another device already uses it, and after the
            // reset both would answer there.
            if (job.found.answer.answered()) {
                const int factory_address = series_or_qmr(result_.records).comm.factory_address;
                const QString refusal =
                    QStringLiteral("после сброса два устройства будут отвечать по адресу %1: "
                                   "там уже отвечает другое устройство (%2).")
                        .arg(factory_address)
                        .arg(job.found.answer.what);
                if (!questions_.reset_despite_collision(refusal)) {
                    // Refused: the taken address and the refusal text go into the result, and no
                    // reset is sent.
                    result_.address_taken = factory_address;
                    result_.error = refusal;
                    return finish(ChangeEnd::AddressTaken);
                }
                // Going on despite the collision, that device's fingerprint is kept so the drive
                // found after the reset can be told apart from it.
                others_.push_back(job.found.fingerprint);
            }
            // The backup runs only after the probe passes, and the reset only after the backup.
            back_up([this] { reset(); });
        })));
}

void FactoryReset::reset() {
    questions_.stage_started(ChangeStage::Reset);
    // The identity holds the series' fingerprint registers and the fingerprints in others_, so a
    // device already at the factory address is not taken for this one.
    ResetIdentity identity{DriveFingerprint::registers_of(series_of(result_.records)), others_};
    questions_.stage_job(
        session_.factoryReset(receiver_given_, step<ResetResult>([this](ResetResult job) {
                                  questions_.stage_ended(ChangeStage::Reset, job.done());
                                  take_line(job);
                                  if (job.cancelled())
                                      return finish(ChangeEnd::Cancelled);
                                  // reset_sent reports whether the command completed, whatever the
                                  // read back later finds.
                                  result_.reset_sent = job.done();
                                  result_.identity_unchecked = job.identity_unchecked;
                                  // Nothing more goes to a drive not known to be this one.
                                  if (job.other_drive)
                                      return fail(ChangeStage::Reset, job);
                                  // A failure other than a foreign drive is held rather than ended
                                  // at once, so the set is still read back and the result says
                                  // what the drive holds.
                                  if (job.failed())
                                      fail_later(ChangeStage::Reset, job);
                                  // What the drive holds now, wherever it answers.
                                  read_back(DriveSession::ReadBack::AfterReset, [this, job] {
                                      // The held failure is reported only after the read back has
                                      // run.
                                      if (failed_earlier())
                                          return fail(ChangeStage::Reset, job);
                                      finish(ChangeEnd::Done);
                                  });
                              }),
                              std::move(identity)));
}
