#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>

class LineOptions;

// The shared frame of every qmr-cli command: its own help and version options, the usage line, the
// exit codes at the end of the help, and usage errors reported in one form.
class CommandParser {
public:
    // `syntax` follows "qmr-cli" in the usage line, e.g. "read [параметры линии] [-o ФАЙЛ]".
    CommandParser(const QString& syntax, const QString& description);

    QCommandLineParser& parser() { return parser_; }

    // Parses the arguments (the command's name first). Returns the exit code when the command
    // is done here: after printing the help (0) or a usage error (2). `min` and `max` bound
    // the number of positional arguments after the command's name.
    std::optional<int> parse(const QStringList& arguments, int min, int max);
    // The same for a command on the line: the line options (LineOptions::add_options) are then
    // read into *line, and one that does not read is a usage error.
    std::optional<int> parse(const QStringList& arguments, int min, int max, LineOptions* line);

    // Positional arguments after the command's name.
    QStringList positional() const { return parser_.positionalArguments().mid(1); }

    QString help_text(bool with_exit_codes) const;
    // The command's part of qmr-cli --help-all.
    QString help_part(const QString& name) const;
    // The line options of qmr-cli --help-all, listed once for the commands that share them.
    static QString shared_options_help();

private:
    QCommandLineParser parser_;
    QString syntax_;
    QString description_;
};

// "qmr-cli <version>" on standard output.
void print_version();
// "qmr-cli: <text>" on standard error.
void print_error(const QString& text);
// Prints a usage error and returns ExitUsage.
int usage_error(const QString& text);
