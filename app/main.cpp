#include "app/Start_window.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Message boxes without a title of their own show the application's name.
    QApplication::setApplicationName(QStringLiteral("Pelmora"));
    // One look on every desktop: the window's own colours must not give way to a theme.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // Qt's own Russian texts for standard buttons and the file dialogs.
    QTranslator qt_texts;
    if (qt_texts.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qt_texts);

    Start_window window;
    window.show();
    return app.exec();
}
