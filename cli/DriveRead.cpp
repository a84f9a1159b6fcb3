#include "DriveRead.h"

#include "cli/CommandParser.h"
#include "cli/ExitCode.h"
#include "cli/ProgressBar.h"
#include "model/ParamSet.h"

std::optional<int> read_drive(const LineOptions& line, int address, ModbusClient& client,
                              OrderedMap<ParamRecord>& records) {
    line.configure(client, address);
    try {
        ProgressBar bar(QStringLiteral("Чтение, адрес %1").arg(address), int(records.size()), 3);
        read_connected(records, client, bar.progress());
        bar.finish();
        return std::nullopt;
    } catch (const std::exception& e) {
        print_error(QStringLiteral("адрес %1: Ошибка чтения: %2")
                        .arg(address)
                        .arg(QString::fromUtf8(e.what())));
        return exit_code_for(e);
    }
}
