// qmr-cli: backup, restore, compare and watch QMR drives from scripts, one drive or a whole
// RS-485 line.
#include "cli/BackupsCommand.h"
#include "cli/CaptureCommand.h"
#include "cli/CommandParser.h"
#include "cli/DiffCommand.h"
#include "cli/ExitCode.h"
#include "cli/FaultsCommand.h"
#include "cli/MonitorCommand.h"
#include "cli/PlantCommand.h"
#include "cli/ReadCommand.h"
#include "cli/ReportCommand.h"
#include "cli/ResetCommand.h"
#include "cli/RunCommand.h"
#include "cli/ScanCommand.h"
#include "cli/SeriesCommand.h"
#include "cli/WriteCommand.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

struct Command {
    const char* name;
    const char* summary;
    int (*run)(const QStringList& arguments);
};

constexpr Command commands[] = {
    {"read", "прочитать все параметры в файл конфигурации", ReadCommand::run},
    {"write", "записать файл конфигурации в ПЧ и проверить", WriteCommand::run},
    {"diff", "показать отличающиеся параметры", DiffCommand::run},
    {"backups", "резервные копии ПЧ: список для отката", BackupsCommand::run},
    {"faults", "журнал ошибок ПЧ вместе с резервными копиями", FaultsCommand::run},
    {"monitor", "опрашивать статус и текущие значения", MonitorCommand::run},
    {"capture", "быстрая запись текущих значений с пуском", CaptureCommand::run},
    {"reset", "сбросить ПЧ до заводских настроек", ResetCommand::run},
    {"run", "вращение вперед, назад, стоп", RunCommand::run},
    {"scan", "найти ПЧ на линии", ScanCommand::run},
    {"report", "отчёт о настройке ПЧ в PDF", ReportCommand::run},
    {"plant", "все ПЧ установки по файлу инвентаря", PlantCommand::run},
    {"series", "серии ПЧ: список и проверка файла серии", SeriesCommand::run},
};

QString general_help() {
    QString list;
    for (const Command& command : commands)
        list += QStringLiteral("  %1%2\n")
                    .arg(QLatin1String(command.name), -10)
                    .arg(QString::fromUtf8(command.summary));
    return QStringLiteral("Использование: qmr-cli КОМАНДА [параметры]\n"
                          "\n"
                          "Настройка и контроль ПЧ QMR по Modbus RTU из командной строки.\n"
                          "\n"
                          "Команды:\n") +
           list + QStringLiteral("\n") + QString::fromUtf8(exit_code_help()) +
           QStringLiteral(
               "\n"
               "Параметры:\n"
               "  -h, --help  Показать эту справку.\n"
               "  --help-all  Показать справку по всем командам сразу.\n"
               "  --version   Показать версию программы.\n"
               "\n"
               "Параметры линии у всех команд: --port, --baud (57600), --parity N|E|O (N),\n"
               "--stop-bits 1|2 (1), --address 1..247 или список вида 1-5,9 (1),\n"
               "--series QMR|HTW|своя (QMR).\n"
               "Справка по команде: qmr-cli КОМАНДА --help.\n");
}

} // namespace

int main(int argc, char* argv[]) {
    // A reader that went away (`| head`, a `tee` ended by the same Ctrl+C) only mutes the
    // output: the run goes on to its end, its files finished, instead of dying mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    // The report draws its PDF with Qt's fonts, which need a GUI application; it never shows a
    // window, so it needs no display either.
    const bool report = argc > 1 && (qstrcmp(argv[1], "report") == 0 ||
                                     (argc > 2 && qstrcmp(argv[1], "plant") == 0 &&
                                      qstrcmp(argv[2], "report") == 0));
    if (report && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::unique_ptr<QCoreApplication> application =
        report ? std::make_unique<QGuiApplication>(argc, argv)
               : std::make_unique<QCoreApplication>(argc, argv);
    const QCoreApplication& app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("qmr-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QMR_VERSION));
    // Qt's own Russian texts for the command-line parser's errors.
    QTranslator qt_texts;
    if (qt_texts.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qt_texts);

    const QStringList arguments = app.arguments().mid(1);
    const QString name = arguments.value(0);
    for (const Command& command : commands)
        if (name == QLatin1String(command.name))
            return command.run(arguments);
    if (name == u"--help" || name == u"-h" || name == u"help") {
        std::fputs(qPrintable(general_help()), stdout);
        return ExitDone;
    }
    if (name == u"--help-all") {
        // The general help, then every command's own under its name, without the exit codes
        // that the general part lists once; the manual page is made from this.
        std::fputs(qPrintable(general_help() + CommandParser::shared_options_help()), stdout);
        for (const Command& command : commands) {
            std::fflush(stdout);
            command.run({QLatin1String(command.name), QStringLiteral("--help-part")});
        }
        return ExitDone;
    }
    if (name == u"--version") {
        print_version();
        return ExitDone;
    }
    if (name.isEmpty()) {
        std::fputs(qPrintable(general_help()), stderr);
        return ExitUsage;
    }
    return usage_error(QStringLiteral("неизвестная команда «%1»; см. qmr-cli --help").arg(name));
}
