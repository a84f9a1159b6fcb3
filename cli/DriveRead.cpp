/*
 * Runs DriveSession jobs synchronously for the commands. read_drive connects and reads a whole set
 * with a progress bar. failure_of runs any job and keeps its result only when it failed.
 * open_drive opens the line using the line's series. report_failure prints a failure and maps it
 * to an exit code.
 */
#include "DriveRead.h"

#include "cli/CommandParser.h"
#include "cli/ExitCode.h"
#include "cli/ProgressBar.h"

std::optional<int> read_drive(const LineOptions& line, int address, DriveSession& session,
                              ParamRecords& records) {
    std::optional<int> failed;
    ProgressBar bar(QStringLiteral("Чтение, адрес %1").arg(address), int(records.size()), 3);
    session.connect(
        line.settings(address), records, nullptr,
        [&](ReadResult result) {
            // On success the records are replaced by those read; on failure they are left as they
            // were and an exit code is returned.
            if (result.done()) {
                records = std::move(result.records);
                bar.finish();
                return;
            }
            failed = report_failure(address, QStringLiteral("Ошибка чтения"), result);
        },
        bar.progress());
    return failed;
}

std::optional<JobResult> failure_of(const std::function<void(const JobDone&)>& start) {
    std::optional<JobResult> failed;
    // The session is synchronous, so the callback has run by the time start returns, and `failed`
    // can be read right after.
    start([&](JobResult result) {
        if (!result.done())
            failed = std::move(result);
    });
    return failed;
}

std::optional<JobResult> open_drive(DriveSession& session, const LineOptions& line, int address) {
    // The series is set before opening, so the session uses the line's table.
    session.use_series(*line.series);
    return failure_of(
        [&](const JobDone& done) { session.open(line.settings(address), nullptr, done); });
}

int report_failure(int address, const QString& what, const JobResult& failed) {
    print_error(
        QStringLiteral("адрес %1: %2: %3").arg(QString::number(address), what, failed.error));
    return exit_code_for(failed);
}
