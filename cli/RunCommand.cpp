/*
 * Sends a run-forward, run-reverse or stop command to each drive given by the line options. The
 * typed word is looked up in run_commands, and its value is translated through the series' run
 * register into the number actually written. Starting motors on more than one address needs --yes,
 * while a stop never does. Each address gets its own synchronous session that is opened and then
 * written, and every successful write prints one line naming the line in use, the button and the
 * register.
 */
#include "RunCommand.h"

#include "cli/CommandParser.h"
#include "cli/DriveRead.h"
#include "cli/ExitCode.h"
#include "cli/LineOptions.h"
#include "cli/OutputFile.h"
#include "model/line/DriveSession.h"
#include "model/line/ParamExchange.h"

namespace {

struct RunCommandName {
    QString word;   // as typed
    quint16 value;  // written to the run command register
    QString button; // the window's button
};

// The value column is the command's own number, not the register content; 6 marks the stop, which
// run() tests for.
const RunCommandName run_commands[] = {
    {QStringLiteral("fwd"), 1, QStringLiteral("Вращение вперед")},
    {QStringLiteral("rev"), 2, QStringLiteral("Вращение назад")},
    {QStringLiteral("stop"), 6, QStringLiteral("Останов")},
};

} // namespace

int RunCommand::run(const QStringList& arguments) {
    CommandParser command(
        QStringLiteral("run fwd|rev|stop [параметры линии] [--yes]"),
        QStringLiteral("Команда ПЧ, как кнопки в окне: fwd — вращение вперед,\n"
                       "rev — вращение назад, stop — стоп. Пуск на нескольких адресах сразу\n"
                       "(--address 3,200) выполняется только с --yes; стоп — всегда."));
    QCommandLineParser& parser = command.parser();
    LineOptions::add_options(parser);
    parser.addOption(
        {QStringLiteral("yes"), QStringLiteral("Подтвердить пуск двигателей на нескольких ПЧ.")});
    parser.addPositionalArgument(QStringLiteral("команда"), QStringLiteral("fwd, rev или stop."));
    LineOptions line;
    if (const auto code = command.parse(arguments, 1, 1, &line))
        return *code;
    const QString what = command.positional().first();
    const RunCommandName* cmd = nullptr;
    // There is no break: the words differ, so at most one entry matches, and cmd stays null for
    // any other word.
    for (const RunCommandName& c : run_commands)
        if (c.word == what)
            cmd = &c;
    if (cmd == nullptr)
        return usage_error(QStringLiteral("ожидается команда fwd, rev или stop"));
    // Motors starting at once on several drives are a decision of their own; a stop never waits.
    const bool starts = cmd->value != 6;
    // Example: run fwd --address 3,200 without --yes stops here and names addresses 3, 200; run
    // stop with the same addresses goes through.
    if (starts && line.addresses.size() > 1 && !parser.isSet(QStringLiteral("yes"))) {
        QStringList addresses;
        for (const int a : line.addresses)
            addresses << QString::number(a);
        return usage_error(QStringLiteral("«%1» запустит двигатели %2 ПЧ (адреса %3); подтвердите "
                                          "ключом --yes")
                               .arg(cmd->button)
                               .arg(line.addresses.size())
                               .arg(addresses.join(QStringLiteral(", "))));
    }
    const auto& run = line.series->registers.run;
    if (!run)
        return usage_error(QStringLiteral("ПЧ серии %1 не принимает команды пуска и останова по "
                                          "линии связи")
                               .arg(line.series->name));
    // This is the number written and printed below, and it can differ from cmd->value depending on
    // the series.
    const quint16 value = run->value_for(cmd->value);

    int result = ExitDone;
    for (const int address : line.addresses) {
        DriveSession session(DriveSession::Mode::Synchronous);
        auto failed = open_drive(session, line, address);
        // The command is sent only when the drive opened; failure_of turns the job's completion
        // into an optional failure.
        if (!failed)
            failed =
                failure_of([&](const JobDone& done) { session.run(value, nullptr, done); });
        if (failed) {
            result = std::max(
                result, report_failure(address, QStringLiteral("Команда не выполнена"), *failed));
            continue;
        }
        // What went to which drive, for a log of what was started where.
        const QString sent = QStringLiteral("%1: «%2» (регистр %3h ← %4), ПЧ ответил\n")
                                 .arg(line_in_use_text(session.line()), cmd->button,
                                      QString::number(run->address, 16).toUpper())
                                 .arg(value);
        // A failed write of the report line raises the code to ExitFile but does not stop the
        // remaining drives.
        if (!print_out(sent))
            result = std::max<int>(result, ExitFile);
    }
    return result;
}
