#include "RunCommand.h"

#include "cli/CommandParser.h"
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
    if (const auto code = command.parse(arguments, 1, 1))
        return *code;
    QString error;
    const auto line = LineOptions::from(parser, &error);
    if (!line)
        return usage_error(error);
    const QString what = command.positional().first();
    const quint16 cmd = what == u"fwd" ? 1 : what == u"rev" ? 2 : what == u"stop" ? 6 : 0;
    if (cmd == 0)
        return usage_error(QStringLiteral("ожидается команда fwd, rev или stop"));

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
            session.run(cmd, nullptr, keep);
        if (failed) {
            print_error(QStringLiteral("адрес %1: Команда не выполнена: %2")
                            .arg(address)
                            .arg(failed->error));
            result = std::max(result, exit_code_for(*failed));
        }
    }
    return result;
}
