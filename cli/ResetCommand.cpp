#include "ResetCommand.h"

#include "cli/CommandParser.h"
#include "cli/ExitCode.h"
#include "cli/LineOptions.h"
#include "model/DriveSession.h"

int ResetCommand::run(const QStringList& arguments) {
    CommandParser command(
        QStringLiteral("reset --yes [параметры линии]"),
        QStringLiteral("Сбрасывает ПЧ до заводских настроек, как «Сброс до заводских настроек» в\n"
                       "окне. После сброса ПЧ работает на 9600 бит/с, без чётности, 1 стоп-бит,\n"
                       "адрес 1."));
    QCommandLineParser& parser = command.parser();
    LineOptions::add_options(parser);
    parser.addOption({QStringLiteral("yes"), QStringLiteral("Подтвердить сброс.")});
    if (const auto code = command.parse(arguments, 0, 0))
        return *code;
    QString error;
    const auto line = LineOptions::from(parser, &error);
    if (!line)
        return usage_error(error);
    if (!parser.isSet(QStringLiteral("yes")))
        return usage_error(
            QStringLiteral("сброс стирает все настройки ПЧ; подтвердите его ключом --yes"));

    int result = ExitDone;
    for (const int address : line->addresses) {
        DriveSession session(DriveSession::Mode::Synchronous);
        std::optional<JobResult> failed;
        const auto keep = [&](JobResult r) {
            if (!r.done())
                failed = std::move(r);
        };
        session.open(line->settings(address), nullptr, keep);
        if (!failed)
            session.factoryReset(nullptr, keep);
        if (failed) {
            print_error(
                QStringLiteral("адрес %1: Ошибка сброса: %2").arg(address).arg(failed->error));
            result = std::max(result, exit_code_for(*failed));
            continue;
        }
        // That the drive now talks at the factory settings is what the engineer relies on, so
        // it is checked.
        session.poll(nullptr, keep);
        if (failed) {
            print_error(QStringLiteral("адрес %1: ПЧ принял команду сброса, но не отвечает на "
                                       "9600 бит/с, адрес 1: %2")
                            .arg(address)
                            .arg(failed->error));
            result = std::max(result, exit_code_for(*failed));
        } else {
            print_error(QStringLiteral("адрес %1: %2").arg(address).arg(reset_done_text()));
        }
    }
    return result;
}
