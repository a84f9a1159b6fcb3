/*
 * Factory-resets each drive named by the line options, one address at a time, and refuses to start
 * without --yes. Every address gets its own synchronous DriveSession, a fresh copy of the series'
 * parameter records and a CliQuestions carrying the collision and line-change permissions.
 * FactoryReset::start then runs the whole change and hands back a ChangeResult through its
 * callback. The result's end and failed stage become messages on standard error and an exit code,
 * and the highest code over all addresses is what the command returns.
 */
#include "ResetCommand.h"

#include "cli/CliQuestions.h"
#include "cli/CommandParser.h"
#include "cli/DriveRead.h"
#include "model/line/ParamExchange.h"
#include "cli/ExitCode.h"
#include "cli/LineOptions.h"
#include "model/line/DriveSession.h"
#include "model/changes/FactoryReset.h"
#include "model/line/ParamSet.h"
#include "model/line/SeriesLine.h"

int ResetCommand::run(const QStringList& arguments) {
    CommandParser command(
        QStringLiteral("reset --yes [параметры линии] [--no-backup] [--allow-address-collision] "
                       "[--allow-line-change]"),
        QStringLiteral("Сбрасывает ПЧ до заводских настроек, как «Сброс до заводских настроек» в\n"
                       "окне. После сброса ПЧ работает на 9600 бит/с, без чётности, 1 стоп-бит,\n"
                       "адрес 1. Перед сбросом параметры ПЧ читаются и сохраняются в резервную\n"
                       "копию (её путь — на стандартном потоке ошибок). Если по адресу 1 на\n"
                       "9600 бит/с уже кто-то отвечает, сброс не выполняется (код 4). Через шлюз\n"
                       "сброс уводит ПЧ с линии шлюза и без --allow-line-change не выполняется\n"
                       "(код 4). После сброса проверяется, что на новых настройках отвечает тот\n"
                       "же ПЧ; если другой — больше ничего не отправляется (код 3)."));
    QCommandLineParser& parser = command.parser();
    LineOptions::add_options(parser);
    parser.addOption({QStringLiteral("yes"), QStringLiteral("Подтвердить сброс.")});
    parser.addOption({QStringLiteral("no-backup"),
                      QStringLiteral("Не сохранять резервную копию параметров ПЧ перед сбросом.")});
    parser.addOption({QStringLiteral("allow-address-collision"),
                      QStringLiteral("Сбросить, даже если по адресу 1 уже кто-то отвечает.")});
    parser.addOption({QStringLiteral("allow-line-change"),
                      QStringLiteral("Через шлюз: сбросить, хотя ПЧ уйдёт с линии шлюза.")});
    LineOptions line;
    // A code here means parsing has already settled the exit, so it is returned unchanged; the
    // line options are filled in only when parsing goes on.
    if (const auto code = command.parse(arguments, 0, 0, &line))
        return *code;
    if (!parser.isSet(QStringLiteral("yes")))
        return usage_error(
            QStringLiteral("сброс стирает все настройки ПЧ; подтвердите его ключом --yes"));

    ChangeFlow::Options flow;
    flow.backup = !parser.isSet(QStringLiteral("no-backup"));
    // The backup setting and code list are the same for every address, so they are set once,
    // outside the loop.
    flow.codes = line.series->code_list();
    int result = ExitDone;
    for (const int address : line.addresses) {
        DriveSession session(DriveSession::Mode::Synchronous);
        // Taken anew for each address because start consumes the records by move.
        ParamRecords records = line.series->records();
        CliQuestions questions(address, int(records.size()));
        questions.without_backup_text =
            QStringLiteral("сброс не выполнен (--no-backup сбрасывает без копии)");
        questions.allow_address_collision = parser.isSet(QStringLiteral("allow-address-collision"));
        questions.allow_line_change = parser.isSet(QStringLiteral("allow-line-change"));
        // The reset as the window makes it: the set read and kept as a backup, the reset, the
        // drive found at its new settings and its whole set read back there.
        ChangeResult reset;
        // The result is read right after this call, so the completion callback must already have
        // run by then; the synchronous session mode is what that relies on.
        FactoryReset::start(
            session, std::move(records), questions, nullptr, flow,
            [&](ChangeResult r) { reset = std::move(r); }, line.settings(address));
        if (!reset.backup.isEmpty())
            print_error(QStringLiteral("адрес %1: резервная копия: %2").arg(address).arg(reset.backup));
        // A missing backup stops this drive only: the loop goes on with the next address, and
        // ExitFile is kept if it is the highest code so far.
        if (reset.end == ChangeEnd::NoBackup) {
            result = std::max<int>(result, ExitFile);
            continue;
        }
        // The questions said why nothing was sent.
        if (reset.end == ChangeEnd::Declined || reset.end == ChangeEnd::AddressTaken) {
            result = std::max<int>(result, ExitRefused);
            continue;
        }
        if (reset.end == ChangeEnd::Done) {
            print_error(QStringLiteral("адрес %1: %2")
                            .arg(address)
                            .arg(reset_done_text(line.series->comm)));
            // Printed only when the result carries a note that the drive's identity could not be
            // checked; the reset itself still counts as done.
            if (!reset.identity_unchecked.isEmpty())
                print_error(QStringLiteral("адрес %1: %2").arg(address).arg(reset.identity_unchecked));
            continue;
        }
        QString what;
        switch (reset.failed_at) {
        case ChangeStage::Read:
            // Without a backup no read precedes the reset, so a failure at the Read stage is
            // reported as a reset error rather than a read error.
            what = flow.backup ? QStringLiteral("Ошибка чтения") : QStringLiteral("Ошибка сброса");
            break;
        case ChangeStage::ReadBack:
            // That the drive now talks at the factory settings is what the engineer relies on.
            what = QStringLiteral("ПЧ принял команду сброса, но не отвечает на %1")
                       .arg(factory_line_text(line.series->comm));
            break;
        default:
            what = QStringLiteral("Ошибка сброса");
            break;
        }
        // report_failure prints the message and yields the code for this address; std::max keeps
        // the highest code seen so far.
        result = std::max(result, report_failure(address, what, reset));
    }
    return result;
}
