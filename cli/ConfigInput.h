#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reads a configuration file into *bytes. Returns the exit code when it cannot be read, with
// the reason on standard error, else nothing.
std::optional<int> read_config_file(const QString& name, QByteArray* bytes);

// Lists on standard error the lines the window's import would not apply, if any.
void report_bad_lines(const QString& name, const QByteArray& bytes);
