#include "RunCommand.h"

#include "cli/CommandParser.h"
#include "cli/DriveRead.h"
#include "cli/ExitCode.h"
#include "cli/LineOptions.h"
#include "model/DriveSession.h"

int RunCommand::run(const QStringList& arguments) {
    CommandParser command(QStringLiteral("run fwd|rev|stop [параметры линии]"),
                          QStringLiteral("Команда ПЧ, как кнопки в окне: fwd — вращение вперед,\n"
                                         "rev — вращение назад, stop — стоп."));
    QCommandLineParser& parser = command.parser();
    LineOptions::add_options(parser);
    parser.addPositionalArgument(QStringLiteral("команда"), QStringLiteral("fwd, rev или stop."));
    LineOptions line;
    if (const auto code = command.parse(arguments, 1, 1, &line))
        return *code;
    const QString what = command.positional().first();
    if (what != u"fwd" && what != u"rev" && what != u"stop")
        return usage_error(QStringLiteral("ожидается команда fwd, rev или stop"));
    const auto& run = line.series->registers.run;
    if (!run)
        return usage_error(QStringLiteral("ПЧ серии %1 не принимает команды пуска и останова по "
                                          "линии связи")
                               .arg(line.series->name));
    const quint16 cmd = what == u"fwd" ? run->forward : what == u"rev" ? run->reverse : run->stop;

    int result = ExitDone;
    for (const int address : line.addresses) {
        DriveSession session(DriveSession::Mode::Synchronous);
        auto failed = open_drive(session, line, address);
        if (!failed)
            failed = failure_of([&](const JobDone& done) { session.run(cmd, nullptr, done); });
        if (failed)
            result = std::max(
                result, report_failure(address, QStringLiteral("Команда не выполнена"), *failed));
    }
    return result;
}
