#include "CommandParser.h"

#include "cli/ExitCode.h"
#include "cli/LineOptions.h"
#include "model/base/HelpText.h"

#include <cstdio>

namespace {

void add_common_options(QCommandLineParser& parser) {
    parser.addOption(
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Показать эту справку.")});
    parser.addOption({QStringLiteral("version"), QStringLiteral("Показать версию программы.")});
}

// The options of Qt's help one entry each: an option's line with the lines its description
// wraps onto; Qt's list of positional arguments, when there is one, is an entry too.
QStringList option_entries(const QCommandLineParser& parser) {
    QString options = options_help(parser);
    options = options.mid(options.indexOf(u'\n') + 1); // less the heading
    QStringList entries;
    for (const QString& line : options.split(u'\n', Qt::SkipEmptyParts)) {
        // An option's line, or a heading such as Qt's for the positional arguments.
        if (line.trimmed().startsWith(u'-') || !line.startsWith(u' ') || entries.isEmpty())
            entries.append(line);
        else
            entries.last() += u'\n' + line;
    }
    return entries;
}

// Qt aligns the descriptions to the longest option of each command; compare without that.
QString simplified(const QString& entry) {
    return entry.simplified();
}

// The entries the line options and the help and version options give every command alike.
QStringList shared_entries() {
    QCommandLineParser shared;
    add_common_options(shared);
    LineOptions::add_options(shared);
    QStringList entries = option_entries(shared);
    for (QString& entry : entries)
        entry = simplified(entry);
    return entries;
}

QString indented(const QString& text) {
    QStringList lines = text.split(u'\n');
    for (QString& line : lines)
        if (!line.isEmpty())
            line.prepend(QStringLiteral("  "));
    return lines.join(u'\n');
}

} // namespace

CommandParser::CommandParser(const QString& syntax, const QString& description)
    : syntax_(syntax), description_(description) {
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    add_common_options(parser_);
    // The command's part of qmr-cli --help-all: its help under its own heading, without the
    // exit codes that the general part lists once.
    QCommandLineOption help_part(QStringLiteral("help-part"));
    help_part.setFlags(QCommandLineOption::HiddenFromHelp);
    parser_.addOption(help_part);
}

std::optional<int> CommandParser::parse(const QStringList& arguments, int min, int max) {
    // QCommandLineParser takes the first argument for the program's name.
    if (!parser_.parse(QStringList{QStringLiteral("qmr-cli")} + arguments))
        return usage_error(parser_.errorText());
    if (parser_.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(help_text(true)), stdout);
        return ExitDone;
    }
    if (parser_.isSet(QStringLiteral("help-part"))) {
        std::fputs(qPrintable(help_part(arguments.value(0))), stdout);
        return ExitDone;
    }
    if (parser_.isSet(QStringLiteral("version"))) {
        print_version();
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

std::optional<int> CommandParser::parse(const QStringList& arguments, int min, int max,
                                        LineOptions* line) {
    if (const auto code = parse(arguments, min, max))
        return code;
    QString error;
    auto options = LineOptions::from(parser_, &error);
    if (!options)
        return usage_error(error);
    *line = std::move(*options);
    return std::nullopt;
}

QString CommandParser::help_text(bool with_exit_codes) const {
    return QStringLiteral("Использование: qmr-cli %1\n\n%2\n\n%3%4")
        .arg(syntax_, description_, options_help(parser_),
             with_exit_codes ? QStringLiteral("\n") + QString::fromUtf8(exit_code_help())
                             : QString());
}

QString CommandParser::help_part(const QString& name) const {
    // A heading, then the command's help indented under it: the manual page makes each command
    // a subsection of its own from this. Options that every command shares are listed once,
    // in shared_options_help().
    QStringList syntax = syntax_.split(u'\n');
    for (QString& line : syntax)
        line = line.trimmed();
    syntax.first().prepend(QStringLiteral("qmr-cli "));
    const QStringList shared = shared_entries();
    QStringList own;
    for (const QString& entry : option_entries(parser_))
        if (!shared.contains(simplified(entry)))
            own.append(entry);
    QString text =
        QStringLiteral("\nКоманда %1:\n%2\n\n%3\n")
            .arg(name, indented(syntax.join(QStringLiteral("\n\n"))), indented(description_));
    if (!own.isEmpty())
        text += QStringLiteral("\n") + indented(own.join(u'\n')) + QStringLiteral("\n");
    return text;
}

QString CommandParser::shared_options_help() {
    QCommandLineParser line;
    LineOptions::add_options(line);
    return QStringLiteral("\nПараметры линии:\n") + option_entries(line).join(u'\n') +
           QStringLiteral("\n");
}

void print_version() {
    std::printf("qmr-cli %s\n", QMR_VERSION);
}

void print_error(const QString& text) {
    std::fprintf(stderr, "qmr-cli: %s\n", qPrintable(text));
}

int usage_error(const QString& text) {
    print_error(text);
    return ExitUsage;
}
