#include "CommandParser.h"

#include "cli/ExitCode.h"

#include <cstdio>

CommandParser::CommandParser(const QString& syntax, const QString& description)
    : syntax_(syntax), description_(description) {
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser_.addOption(
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Показать эту справку.")});
}

std::optional<int> CommandParser::parse(const QStringList& arguments, int min, int max) {
    // QCommandLineParser takes the first argument for the program's name.
    if (!parser_.parse(QStringList{QStringLiteral("qmr-cli")} + arguments))
        return usage_error(parser_.errorText());
    if (parser_.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(help_text()), stdout);
        return ExitDone;
    }
    const qsizetype count = positional().size();
    if (count < min)
        return usage_error(
            QStringLiteral("не хватает аргументов; см. qmr-cli %1 --help").arg(arguments.value(0)));
    if (count > max)
        return usage_error(
            QStringLiteral("лишние аргументы: %1").arg(positional().mid(max).join(u' ')));
    return std::nullopt;
}

QString CommandParser::help_text() const {
    // Qt's own help text, less its usage line and description: those are ours.
    QString options = parser_.helpText();
    options = options.mid(options.indexOf(QStringLiteral("\n\n")) + 2);
    return QStringLiteral("Использование: qmr-cli %1\n\n%2\n\n%3\n%4")
        .arg(syntax_, description_, options, QString::fromUtf8(exit_code_help()));
}

void print_error(const QString& text) {
    std::fprintf(stderr, "qmr-cli: %s\n", qPrintable(text));
}

int usage_error(const QString& text) {
    print_error(text);
    return ExitUsage;
}
