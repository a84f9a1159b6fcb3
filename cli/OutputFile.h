#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Writes `bytes` to standard output and flushes it; false, with the reason on standard error,
// when they did not all get there (a closed pipe, a full disk behind a redirection).
bool print_out(const QByteArray& bytes);
bool print_out(const QString& text);

// Writes `bytes` whole to the file `name`, or to standard output for "-". The file is replaced
// only when everything reached it; a path that is not a regular file is refused. Returns the
// exit code, with the reason on standard error, on failure.
std::optional<int> write_output(const QString& name, const QByteArray& bytes);

// For a line of several drives the output name holds {address}: one file for each drive.
// The name of the file of the drive at `address`.
QString output_for_address(const QString& name, int address);
// A usage error, with its exit code, when the name would serve several drives with one file.
std::optional<int> check_output_per_address(const QString& name, qsizetype drives);

// A device, a FIFO or a folder in the place of an output file (one per address where the name
// holds {address}) is refused, with the message write_output gives, before the drive is asked
// anything: an exit code then.
std::optional<int> refuse_unusable_output(const QString& name, const QList<int>& addresses);
