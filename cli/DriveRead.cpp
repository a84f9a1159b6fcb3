#include "DriveRead.h"

#include "cli/CommandParser.h"
#include "cli/ExitCode.h"
#include "cli/ProgressBar.h"
#include "modbus/ModbusClient.h"
#include "model/series/SeriesCatalog.h"

namespace {

// The Modbus exception a drive gives for a register it does not have.
constexpr int illegal_data_address = 2;

} // namespace

std::optional<int> read_drive(const LineOptions& line, int address, DriveSession& session,
                              ParamRecords& records) {
    std::optional<int> failed;
    bool refused = false;
    ProgressBar bar(QStringLiteral("Чтение, адрес %1").arg(address), int(records.size()), 3);
    session.connect(
        line.settings(address), records, nullptr,
        [&](ReadResult result) {
            if (result.done()) {
                records = std::move(result.records);
                bar.finish();
                return;
            }
            failed = report_failure(address, QStringLiteral("Ошибка чтения"), result);
            refused = refused_register(result);
        },
        bar.progress());
    if (refused)
        suggest_series(line, address, session);
    return failed;
}

bool refused_register(const JobResult& result) {
    if (!result.exception)
        return false;
    try {
        std::rethrow_exception(result.exception);
    } catch (const ModbusError& e) {
        return e.kind() == ModbusError::Kind::ExceptionReply &&
               e.exception_code() == illegal_data_address;
    } catch (...) {
    }
    return false;
}

void suggest_series(const LineOptions& line, int address, DriveSession& session) {
    // The session has let the line go with the failed read; it is asked again only for the
    // first register of each other series, one request each.
    session.close();
    ModbusClient probe;
    try {
        probe.Connect(line.settings(address));
    } catch (const ModbusError&) {
        return;
    }
    QStringList answered;
    for (const auto& series : SeriesCatalog::loaded(SeriesCatalog::scan())) {
        if (series->name.compare(line.series->name, Qt::CaseInsensitive) == 0 ||
            series->params.empty())
            continue;
        try {
            probe.ReadHoldingRegisters(series->params.front().address, 1);
            answered << series->name;
        } catch (const ModbusError&) {
            // Refused or silent: not this series either.
        }
    }
    probe.Disconnect();
    if (answered.isEmpty())
        return;
    print_error(QStringLiteral("адрес %1: ПЧ не знает регистров серии %2, но отвечает на "
                               "регистры серии %3: укажите --series %3")
                    .arg(QString::number(address), line.series->name, answered.first()));
}

std::optional<JobResult> failure_of(const std::function<void(const JobDone&)>& start) {
    std::optional<JobResult> failed;
    start([&](JobResult result) {
        if (!result.done())
            failed = std::move(result);
    });
    return failed;
}

std::optional<JobResult> open_drive(DriveSession& session, const LineOptions& line, int address) {
    session.use_series(*line.series);
    return failure_of(
        [&](const JobDone& done) { session.open(line.settings(address), nullptr, done); });
}

int report_failure(int address, const QString& what, const JobResult& failed) {
    print_error(
        QStringLiteral("адрес %1: %2: %3").arg(QString::number(address), what, failed.error));
    return exit_code_for(failed);
}
