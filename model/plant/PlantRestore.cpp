#include "PlantRestore.h"

#include "model/line/LineMove.h"
#include "model/line/SeriesLine.h"
#include "model/changes/Rollback.h"

#include "model/line/ParamSet.h"
#include "model/series/DriveSeries.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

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
    plan.replacement = replacement;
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
        // Who the line's other drives are, as the snapshot holds them (read when it was taken).
        const auto registers = DriveFingerprint::registers_of(series_of(plan.set.records));
        for (const PlantDrive& other : line.drives) {
            if (other.tag == tag)
                continue;
            const QString file = QDir(snapshot).filePath(other.tag + QStringLiteral(".csv"));
            const qint64 age_ms = std::max<qint64>(
                0, QFileInfo(file).lastModified().msecsTo(QDateTime::currentDateTime()));
            const DriveFingerprint known = DriveFingerprint::in_file(
                file, registers,
                DriveFingerprint::Clock::now() -
                    std::chrono::duration_cast<DriveFingerprint::Clock::duration>(
                        std::chrono::milliseconds(age_ms)));
            if (known.given()) {
                plan.line_drives.push_back({other.tag, known});
            } else if (other.address == factory.unit &&
                       same_place(line.settings(factory.unit), plan.find_at, plan.gateway)) {
                // The drive listed at the new drive's address may well answer there: without
                // its fingerprint the new drive cannot be told from it.
                *error = QStringLiteral("на линии «%1» по адресу %4 указан ПЧ «%2», а в снимке %3 "
                                        "нет его файла с отпечатком: новый ПЧ от него не "
                                        "отличить; подключите новый ПЧ к линии один и "
                                        "возьмите снимок с файлом ПЧ «%2»")
                             .arg(line.name, other.tag, snapshot)
                             .arg(factory.unit);
                return std::nullopt;
            }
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

// What stops a replacement before anything is sent: the drive read at address 1 is one of the
// line's other drives, or holds values other than its series' factory ones.
PlantRestore::Result judge_replacement(const PlantRestore::Plan& plan, const ParamRecords& read) {
    PlantRestore::Result result;
    const DriveFingerprint found = DriveFingerprint::of_records(read);
    for (const PlantRestore::Plan::Known& known : plan.line_drives) {
        if (known.fingerprint.match(found).verdict == DriveFingerprint::Verdict::Same) {
            result.listed_drive = known.tag;
            result.refused =
                QStringLiteral("по адресу %3 отвечает ПЧ «%1» установки (его отпечаток: %2), а не "
                               "новый ПЧ. Ничего не записано.")
                    .arg(known.tag, found.text())
                    .arg(plan.find_at.unit);
            return result;
        }
    }
    if (plan.configured_ok)
        return result;
    QStringList differing;
    for (const auto& [code, rec] : read)
        if (rec.kind != KindReadOnly && rec.device_value != rec.factory_value)
            differing << QStringLiteral("%1 = %2 (заводское %3)")
                             .arg(code)
                             .arg(rec.device_value)
                             .arg(rec.factory_value);
    if (differing.isEmpty())
        return result;
    constexpr qsizetype shown = 8;
    QString list = differing.mid(0, shown).join(QStringLiteral(", "));
    if (differing.size() > shown)
        list += QStringLiteral(" и ещё %1").arg(differing.size() - shown);
    result.refused = QStringLiteral("ПЧ по адресу %2 не с заводскими значениями, это не новый ПЧ "
                                    "(отличаются: %1): ничего не записано. Если это и есть "
                                    "замена, повторите с --configured.")
                         .arg(list)
                         .arg(plan.find_at.unit);
    return result;
}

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
        [&session, &questions, receiver, plan, write = std::move(write),
         done](ReadResult read) mutable {
            const bool gateway = plan.gateway;
            questions.stage_ended(ChangeStage::Read, read.done());
            if (!read.done())
                return done(failed_read(read, std::move(read.records)));
            if (plan.replacement) {
                if (Result refused = judge_replacement(plan, read.records);
                    !refused.refused.isEmpty()) {
                    refused.change.records = std::move(read.records);
                    refused.change.end = ChangeEnd::Declined;
                    return done(std::move(refused));
                }
            }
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
