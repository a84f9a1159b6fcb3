#include "PlantRestore.h"

#include "model/line/LineMove.h"
#include "model/line/SeriesLine.h"
#include "model/changes/Rollback.h"

#include <QDir>
#include <QFileInfo>

std::optional<PlantRestore::Plan> PlantRestore::plan(const PlantInventory& inventory,
                                                     const QString& snapshot, const QString& tag,
                                                     bool replacement, const SeriesSets& sets,
                                                     QString* error) {
    const auto place = inventory.find(tag);
    if (!place) {
        *error = QStringLiteral("в инвентаре нет ПЧ «%1»").arg(tag);
        return std::nullopt;
    }
    const PlantLine& line = *place->line;
    const PlantDrive& drive = *place->drive;
    Plan plan;
    plan.tag = tag;
    plan.file = QDir(snapshot).filePath(tag + QStringLiteral(".csv"));
    if (!QFileInfo(plan.file).isFile()) {
        *error = QStringLiteral("в снимке %1 нет файла ПЧ «%2»").arg(snapshot, tag);
        return std::nullopt;
    }
    const auto set = sets(drive.series);
    if (!set) {
        *error = QStringLiteral("серия %1 не найдена").arg(drive.series);
        return std::nullopt;
    }
    plan.set = *set;
    plan.gateway = line.gateway();
    plan.listed = line.settings(drive.address);
    plan.find_at = plan.listed;
    if (replacement) {
        // A new drive talks at its series' factory line (behind a gateway only its address counts).
        const LineSettings factory =
            factory_line_settings(series_or_qmr(plan.set.records).comm, plan.find_at);
        plan.find_at.unit = factory.unit;
        if (!plan.gateway) {
            plan.find_at.baud = factory.baud;
            plan.find_at.parity = factory.parity;
            plan.find_at.stop_bits = factory.stop_bits;
        }
        // Another drive of the line answering at that address the same way would take the new
        // drive's settings: the new one has to be connected alone, or found by a search.
        for (const PlantDrive& other : line.drives)
            if (other.tag != tag && other.address == factory.unit &&
                same_place(line.settings(factory.unit), plan.find_at, plan.gateway)) {
                *error = QStringLiteral("на линии «%1» по адресу %3 отвечает ПЧ «%2»: новый ПЧ с "
                                        "заводскими настройками от него не отличить; подключите "
                                        "новый ПЧ к линии один")
                             .arg(line.name, other.tag)
                             .arg(factory.unit);
                return std::nullopt;
            }
    }
    return plan;
}

bool PlantRestore::same_place(const LineSettings& a, const LineSettings& b, bool gateway) {
    if (a.port != b.port || a.unit != b.unit)
        return false;
    return gateway || (a.baud == b.baud && a.parity == b.parity && a.stop_bits == b.stop_bits);
}

namespace {

PlantRestore::Result failed_read(const JobResult& job, ParamRecords records) {
    PlantRestore::Result result;
    static_cast<JobResult&>(result.change) = job;
    result.change.end = job.cancelled() ? ChangeEnd::Cancelled : ChangeEnd::Failed;
    result.change.failed_at = ChangeStage::Read;
    result.change.records = std::move(records);
    return result;
}

} // namespace

void PlantRestore::start(DriveSession& session, const Plan& plan, ChangeQuestions& questions,
                         QObject* receiver, ChangeFlow::Options options, Done done) {
    options.codes = plan.set.codes;
    options.tag = plan.tag;
    // The file written as any roll back is, then where the drive answers afterwards.
    auto write = [&session, &questions, receiver, plan, options = std::move(options),
                  done](ParamRecords records) mutable {
        Rollback::start(session, plan.file, std::move(records), questions, receiver,
                        std::move(options),
                        [listed = plan.listed, gateway = plan.gateway,
                         done = std::move(done)](ChangeResult change) {
                            Result result;
                            // The last whole-set read was at the line the change left: the
                            // drive answered there.
                            const bool read_there = change.end == ChangeEnd::Done ||
                                                    change.end == ChangeEnd::NothingToDo;
                            result.answers_where_listed = read_there && change.line_open &&
                                                          same_place(change.line, listed, gateway);
                            result.change = std::move(change);
                            done(std::move(result));
                        });
    };
    const Progress progress = questions.stage_started(ChangeStage::Read);
    questions.stage_job(session.connect(
        plan.find_at, plan.set.records, receiver,
        [&session, &questions, receiver, gateway = plan.gateway, write = std::move(write),
         done](ReadResult read) mutable {
            questions.stage_ended(ChangeStage::Read, read.done());
            if (!read.done())
                return done(failed_read(read, std::move(read.records)));
            // Behind a gateway the serial side is the gateway's, and the drive's speed and format say
            // what it is: the line is taken at them, so a write that leaves them as they are is
            // not taken for a move of the drive.
            LineSettings drive_side = settings_after_write(read.records, read.line);
            drive_side.unit = read.line.unit;
            if (!gateway || drive_side == read.line)
                return write(std::move(read.records));
            session.open(drive_side, receiver,
                         [write, done, records = std::move(read.records)](JobResult opened) mutable {
                             if (!opened.done())
                                 return done(failed_read(opened, std::move(records)));
                             write(std::move(records));
                         });
        },
        progress));
}
