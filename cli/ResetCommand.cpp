#include "ResetCommand.h"

#include "cli/CommandParser.h"
#include "cli/DriveRead.h"
#include "cli/ExitCode.h"
#include "cli/LineOptions.h"
#include "model/BackupStore.h"
#include "model/DriveSession.h"
#include "model/ParamSet.h"

int ResetCommand::run(const QStringList& arguments) {
    CommandParser command(
        QStringLiteral("reset --yes [параметры линии] [--no-backup]"),
        QStringLiteral("Сбрасывает ПЧ до заводских настроек, как «Сброс до заводских настроек» в\n"
                       "окне. После сброса ПЧ работает на 9600 бит/с, без чётности, 1 стоп-бит,\n"
                       "адрес 1. Перед сбросом параметры ПЧ читаются и сохраняются в резервную\n"
                       "копию (её путь — на стандартном потоке ошибок)."));
    QCommandLineParser& parser = command.parser();
    LineOptions::add_options(parser);
    parser.addOption({QStringLiteral("yes"), QStringLiteral("Подтвердить сброс.")});
    parser.addOption({QStringLiteral("no-backup"),
                      QStringLiteral("Не сохранять резервную копию параметров ПЧ перед сбросом.")});
    LineOptions line;
    if (const auto code = command.parse(arguments, 0, 0, &line))
        return *code;
    if (!parser.isSet(QStringLiteral("yes")))
        return usage_error(
            QStringLiteral("сброс стирает все настройки ПЧ; подтвердите его ключом --yes"));

    const bool backup = !parser.isSet(QStringLiteral("no-backup"));
    int result = ExitDone;
    for (const int address : line.addresses) {
        DriveSession session(DriveSession::Mode::Synchronous);
        std::optional<JobResult> failed;
        if (backup) {
            // The drive's whole set as it is before the reset wipes it.
            ParamRecords records = line.series->records();
            if (const auto code = read_drive(line, address, session, records)) {
                result = std::max(result, *code);
                continue;
            }
            const BackupStore store;
            const auto saved = store.save(line.series->code_list(), records, line.port, address);
            if (saved.path.isEmpty()) {
                print_error(QStringLiteral("адрес %1: резервная копия не сохранена в «%2»: %3; "
                                           "сброс не выполнен (--no-backup сбрасывает без копии)")
                                .arg(address)
                                .arg(store.dir(), saved.error));
                result = std::max<int>(result, ExitFile);
                continue;
            }
            print_error(
                QStringLiteral("адрес %1: резервная копия: %2").arg(address).arg(saved.path));
        } else {
            failed = open_drive(session, line, address);
        }
        if (!failed)
            failed = failure_of([&](const JobDone& done) { session.factoryReset(nullptr, done); });
        if (failed) {
            result =
                std::max(result, report_failure(address, QStringLiteral("Ошибка сброса"), *failed));
            continue;
        }
        // That the drive now talks at the factory settings is what the engineer relies on, so
        // it is checked.
        if (const auto silent =
                failure_of([&](const JobDone& done) { session.poll(nullptr, done); }))
            result = std::max(result, report_failure(address,
                                                     QStringLiteral("ПЧ принял команду сброса, но "
                                                                    "не отвечает на 9600 бит/с, "
                                                                    "адрес 1"),
                                                     *silent));
        else
            print_error(QStringLiteral("адрес %1: %2").arg(address).arg(reset_done_text()));
    }
    return result;
}
