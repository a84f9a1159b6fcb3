#include "HelpText.h"

QString options_help(const QCommandLineParser& parser) {
    // Qt's help is the usage line, the description (none here: ours is printed apart), an empty
    // line, the heading, then the options; keep what follows the heading line.
    const QString text = parser.helpText();
    const qsizetype blank = text.indexOf(QStringLiteral("\n\n"));
    if (blank < 0)
        return {};
    const qsizetype options = text.indexOf(u'\n', blank + 2);
    if (options < 0)
        return {};
    return QStringLiteral("Параметры:") + text.mid(options);
}
