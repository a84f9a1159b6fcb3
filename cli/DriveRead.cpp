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
            if (result.done()) {
                records = std::move(result.records);
                bar.finish();
                return;
            }
            print_error(
                QStringLiteral("адрес %1: Ошибка чтения: %2").arg(address).arg(result.error));
            failed = exit_code_for(result);
        },
        bar.progress());
    return failed;
}
