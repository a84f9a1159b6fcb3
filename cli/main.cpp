// qmr-cli: backup, restore, compare and watch QMR drives from scripts, one drive or a whole
// RS-485 line.
#include "cli/CommandParser.h"
#include "cli/DiffCommand.h"
#include "cli/ExitCode.h"
#include "cli/MonitorCommand.h"
#include "cli/ReadCommand.h"
#include "cli/ReportCommand.h"
#include "cli/ResetCommand.h"
#include "cli/RunCommand.h"
#include "cli/ScanCommand.h"
#include "cli/WriteCommand.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <memory>

namespace {

QString general_help() {
    return QStringLiteral(
               "Использование: qmr-cli КОМАНДА [параметры]\n"
               "\n"
               "Настройка и контроль ПЧ QMR по Modbus RTU из командной строки.\n"
               "\n"
               "Команды:\n"
               "  read      прочитать все параметры в файл конфигурации\n"
               "  write     записать файл конфигурации в ПЧ и проверить\n"
               "  diff      показать отличающиеся параметры\n"
               "  monitor   опрашивать статус и текущие значения\n"
               "  reset     сбросить ПЧ до заводских настроек\n"
               "  run       вращение вперед, назад, стоп\n"
               "  scan      найти ПЧ на линии\n"
               "  report    отчёт о настройке ПЧ в PDF\n"
               "\n"
               "Параметры линии у всех команд: --port, --baud (57600), --parity N|E|O (N),\n"
               "--stop-bits 1|2 (1), --address 1..247 или список вида 1-5,9 (1).\n"
               "Справка по команде: qmr-cli КОМАНДА --help\n"
               "\n") +
           QString::fromUtf8(exit_code_help());
}

} // namespace

int main(int argc, char* argv[]) {
    // The report draws its PDF with Qt's fonts, which need a GUI application; it never shows a
    // window, so it needs no display either.
    const bool report = argc > 1 && qstrcmp(argv[1], "report") == 0;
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
    if (name == u"read")
        return ReadCommand::run(arguments);
    if (name == u"write")
        return WriteCommand::run(arguments);
    if (name == u"diff")
        return DiffCommand::run(arguments);
    if (name == u"monitor")
        return MonitorCommand::run(arguments);
    if (name == u"reset")
        return ResetCommand::run(arguments);
    if (name == u"run")
        return RunCommand::run(arguments);
    if (name == u"scan")
        return ScanCommand::run(arguments);
    if (name == u"report")
        return ReportCommand::run(arguments);
    if (name == u"--help" || name == u"-h" || name == u"help") {
        std::fputs(qPrintable(general_help()), stdout);
        return ExitDone;
    }
    if (name == u"--version") {
        std::printf("qmr-cli %s\n", QMR_VERSION);
        return ExitDone;
    }
    if (name.isEmpty()) {
        std::fputs(qPrintable(general_help()), stderr);
        return ExitUsage;
    }
    return usage_error(QStringLiteral("неизвестная команда «%1»; см. qmr-cli --help").arg(name));
}
