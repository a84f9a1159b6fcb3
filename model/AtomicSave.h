#pragma once

#include <QIODevice>
#include <QString>

#include <functional>

// What writes a file's content; false with the reason in *error when the device failed.
using FileWriter = std::function<bool(QIODevice& out, QString* error)>;

// Writes a file beside `path` and renames it over `path` only when complete, so a failure half
// way never destroys the previous file. Returns the reason of a failure, empty on success.
QString save_atomically(const QString& path, const FileWriter& write);
