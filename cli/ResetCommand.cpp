#include "ResetCommand.h"

#include "cli/CommandParser.h"
#include "cli/ExitCode.h"
#include "cli/LineOptions.h"
#include "model/ParamExchange.h"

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
        ModbusClient client;
        line->configure(client, address);
        try {
            client.Connect(client.settings());
            reset_to_factory(client);
            print_error(QStringLiteral("адрес %1: заводские настройки восстановлены; теперь ПЧ "
                                       "на 9600 бит/с, адрес 1")
                            .arg(address));
        } catch (const std::exception& e) {
            print_error(QStringLiteral("адрес %1: Ошибка сброса: %2")
                            .arg(address)
                            .arg(QString::fromUtf8(e.what())));
            result = std::max(result, exit_code_for(e));
        }
    }
    return result;
}
