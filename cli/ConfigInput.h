#pragma once

#include "model/files/ConfigFile.h"
#include "model/series/DriveSeries.h"
#include "model/base/OrderedMap.h"
#include "tables/ParamRecord.h"

#include <QFile>
#include <QString>
#include <QTemporaryFile>

#include <memory>
#include <optional>

// A configuration file named on the command line: a regular file, or standard input for "-",
// copied once into a temporary file so that each drive of a line reads it from its start.
// Every read goes through the import's bounded streaming, never the whole file in memory.
class ConfigInput {
public:
    // Opens the file and reads it once against the parameter table. Returns the exit code,
    // with the reason on standard error, when it is not a regular file, cannot be read or holds
    // no configuration line at all.
    static std::optional<int> open(const QString& name, const DriveSeries& series,
                                   std::unique_ptr<ConfigInput>* input);
    // The same, but a file made for another known series is read as that series' file, and
    // `*own_series` set to it, instead of being refused; `*own_series` is left alone otherwise.
    static std::optional<int> open(const QString& name, const DriveSeries& series,
                                   std::unique_ptr<ConfigInput>* input,
                                   std::shared_ptr<const DriveSeries>* own_series);

    const QString& name() const { return name_; }
    // What the file holds against the table alone (no drive's values): its bad lines.
    const ConfigImportResult& checked() const { return checked_; }

    // Loads the file into the edit column as the window's import does. A device failure is
    // printed and comes back as `read_error`.
    ConfigImportResult load(OrderedMap<ParamRecord>& records);

private:
    ConfigInput() = default;

    QString name_;
    QFile file_;
    QTemporaryFile spool_; // standard input, as read
    QIODevice* device_ = nullptr;
    ConfigImportResult checked_;
};

// "ФАЙЛ: Некорректных строк в файле: 3, 7" on standard error, when the file has bad lines,
// followed by their reasons (print_bad_line_reasons).
void report_bad_lines(const QString& name, const ConfigImportResult& result);
// Each bad line listed with its reason on standard error: "ФАЙЛ: строка 3: неизвестный код
// «P999»".
void print_bad_line_reasons(const QString& who, const ConfigImportResult& result);
