#include "app/Start_window.h"
#include "model/base/HelpText.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>

#include <cstdio>
#include <cstring>

namespace {

void add_options(QCommandLineParser& parser) {
    parser.addOption(
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Показать эту справку.")});
    parser.addOption({{QStringLiteral("v"), QStringLiteral("version")},
                      QStringLiteral("Показать версию программы.")});
}

QString help_text(const QCommandLineParser& parser) {
    return QStringLiteral(
               "Использование: qmr [ПАРАМЕТР]\n"
               "\n"
               "Окно настройки и контроля ПЧ QMR по Modbus RTU. Программа читает все параметры\n"
               "ПЧ в таблицу рядом с заводскими значениями и пределами, записывает изменённые\n"
               "и проверяет их чтением, сбрасывает ПЧ до заводских настроек, сохраняет и\n"
               "читает файлы конфигурации, показывает состояние и текущие значения ПЧ дважды\n"
               "в секунду и подаёт команды вращения и останова. Порт, скорость, чётность,\n"
               "стоп-биты и адрес ПЧ выбираются в окне.\n"
               "\n"
               "Между запусками хранятся:\n"
               "  ~/.config/qmr-tool/qmr.conf         последняя линия (порт, скорость, формат,\n"
               "                                      адрес), места и размеры окон, группа\n"
               "                                      параметров, выбор в боковых окнах;\n"
               "  ~/.config/qmr-tool/qmr-tool.conf    пять последних сетевых шлюзов;\n"
               "  ~/.local/share/Pelmora/backups      резервные копии параметров ПЧ перед\n"
               "                                      каждой записью и сбросом, по 100 на ПЧ.\n"
               "Вместо ~/.config и ~/.local/share берутся $XDG_CONFIG_HOME и $XDG_DATA_HOME,\n"
               "если заданы.\n"
               "\n") +
           options_help(parser) +
           QStringLiteral(
               "\n"
               "Окружение:\n"
               "  QMR_EXTRA_PORTS  Пути к портам через «:», которые окно предлагает первыми,\n"
               "                   например ссылка имитатора qmr-drive-sim --link.\n");
}

// --help and --version are answered before any window exists, so they work without a display
// (the manual page is made from them at build time).
bool asks_for_text(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0)
            break;
        for (const char* name : {"-h", "--help", "-help", "-v", "--version", "-version"})
            if (std::strcmp(arg, name) == 0)
                return true;
    }
    return false;
}

void install_qt_texts(QTranslator& qt_texts) {
    // Qt's own Russian texts: standard buttons, the file dialogs, the parser's errors.
    if (qt_texts.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qt_texts);
}

} // namespace

int main(int argc, char* argv[]) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    add_options(parser);

    if (asks_for_text(argc, argv)) {
        QCoreApplication app(argc, argv);
        QTranslator qt_texts;
        install_qt_texts(qt_texts);
        parser.parse(app.arguments());
        if (parser.isSet(QStringLiteral("help")))
            std::fputs(qPrintable(help_text(parser)), stdout);
        else
            std::printf("qmr %s\n", QMR_VERSION);
        return 0;
    }

    QApplication app(argc, argv);
    // Message boxes without a title of their own show the application's name.
    QApplication::setApplicationName(QStringLiteral("Pelmora"));
    // The desktop entry's name, so that the desktop shows the window with its entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.pelmora.qmr"));
    // One look on every desktop: the window's own colours must not give way to a theme.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QTranslator qt_texts;
    install_qt_texts(qt_texts);

    // The window takes no arguments; anything else on the command line is named and left
    // alone, and the window opens as always.
    if (!parser.parse(app.arguments()))
        std::fprintf(stderr, "qmr: %s См. qmr --help\n", qPrintable(parser.errorText()));
    else if (!parser.positionalArguments().isEmpty())
        std::fprintf(stderr, "qmr: аргументы не используются: %s\n",
                     qPrintable(parser.positionalArguments().join(u' ')));

    Start_window window;
    window.show();
    return app.exec();
}
