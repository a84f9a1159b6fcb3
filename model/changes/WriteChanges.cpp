/*
 * Runs one write of the edit column as a chain of steps that follow each other through callbacks.
 * begin plans and asks the engineer, back_up saves the drive's set, and write hands the records to
 * the session. written then reacts to the job's outcome, and a final read back compares the sent
 * codes with the drive. plan depends only on the records and the line. It serves the question
 * before the write, the repeat of that question after an address clash, and the list of codes
 * sent.
 */
#include "WriteChanges.h"

#include "modbus/PortAddress.h"
#include "model/line/LineMove.h"
#include "model/line/ParamSet.h"
#include "model/line/SeriesLine.h"

void WriteChanges::start(DriveSession& session, ParamRecords records, ChangeQuestions& questions,
                         QObject* receiver, Options options, Done done) {
    std::shared_ptr<WriteChanges> flow(new WriteChanges(
        session, std::move(records), questions, receiver, std::move(options), std::move(done)));
    flow->begin();
}

WriteStep WriteChanges::plan(const ParamRecords& records, const LineSettings& line) {
    WriteStep step;
    step.line = line;
    step.after = settings_after_write(records, line);
    // Only speed, parity and stop bits count here; a new unit address alone leaves moves_line
    // false.
    step.moves_line = step.after.baud != line.baud || step.after.parity != line.parity ||
                      step.after.stop_bits != line.stop_bits;
    const SeriesComm& comm = series_or_qmr(records).comm;
    // In the order they go: the communication settings last.
    for (const QString& code : pending_writes(records)) {
        const ParamRecord& rec = records.at(code);
        step.plan.push_back({code, rec.device_value, rec.edited_value, comm.is_comm_code(code)});
        // Behind a gateway the line's speed and format are the gateway's, not the drive's: what
        // moves the drive off it is a write of either.
        if (is_network_port(line.port) && (code == comm.speed_code || code == comm.format_code))
            step.leaves_gateway = true;
    }
    // The gateway text names both codes, whichever of them is actually in the plan.
    if (step.leaves_gateway)
        step.line_change = gateway_line_change_text(
            QStringLiteral("Запись %1, %2").arg(comm.speed_code, comm.format_code), step.after);
    return step;
}

void WriteChanges::begin() {
    step_ = plan(result_.records, session_.line());
    // When no value differs from the drive's, nothing is asked, backed up or sent.
    if (step_.plan.empty())
        return finish(ChangeEnd::NothingToDo);
    if (questions_.before_write(step_) == WriteAnswer::Cancel)
        return finish(ChangeEnd::Declined);
    // write is handed to back_up as what follows it, so no request goes out before the backup
    // step.
    back_up([this] { write(); });
}

void WriteChanges::write() {
    result_.sent.clear();
    // The plan is rebuilt from the current records and line rather than taken from step_, since
    // after an address clash keep_address and take_line may have changed both.
    for (const PlannedWrite& w : plan(result_.records, session_.line()).plan)
        result_.sent << w.code;
    const Progress progress = questions_.stage_started(ChangeStage::Write);
    questions_.stage_job(session_.writeChanged(
        result_.records, receiver_given_,
        step<WriteResult>([this](WriteResult job) { written(std::move(job)); }), progress));
}

void WriteChanges::written(WriteResult job) {
    // The stage counts as ended well only when the job finished and no address clash stopped it.
    questions_.stage_ended(ChangeStage::Write, job.done() && !job.address_taken);
    take_line(job);
    result_.reports.insert(result_.reports.end(), job.reports.begin(), job.reports.end());
    if (job.address_taken) {
        // Nothing was sent; the edits stay as they are.
        step_ = plan(result_.records, job.line);
        step_.address_taken = job.address_taken;
        step_.refusal = job.error;
        if (questions_.before_write(step_) == WriteAnswer::WriteWithoutAddress) {
            // Any answer other than WriteWithoutAddress falls through and ends the flow with the
            // clash reported.
            keep_address(result_.records);
            return write();
        }
        result_.address_taken = job.address_taken;
        result_.error = job.error;
        return finish(ChangeEnd::AddressTaken);
    }
    // The job's records are taken only after the clash check, since on a clash the edits must stay
    // as they were.
    result_.records = std::move(job.records);
    result_.written = job.written;
    result_.identity_unchecked = job.written.identity_unchecked;
    if (job.failed())
        return fail(ChangeStage::Write, job);
    if (job.cancelled())
        return finish(ChangeEnd::Cancelled);
    // The drive stopped answering: reading the whole set back would only keep the engineer
    // waiting for another failure.
    if (job.written.line_lost)
        return finish(ChangeEnd::LineLost);
    read_back(DriveSession::ReadBack::AfterWrite, [this] {
        // Only the codes that were sent are compared; a value that was never sent is not reported
        // as differing.
        for (const QString& code : result_.sent) {
            const ParamRecord& rec = result_.records.at(code);
            if (rec.device_value != rec.edited_value)
                result_.differing << code;
        }
        finish(ChangeEnd::Done);
    });
}
