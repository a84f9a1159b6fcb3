#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>

// What writes a file's content; false with the reason in *error when the device failed.
using FileWriter = std::function<bool(QIODevice& out, QString* error)>;

// Writes a file beside `path` and renames it over `path` only when everything reached the
// disk, so a failure half way (a full disk, a size limit, a removed medium) never destroys
// the previous file. A path that exists and is not a regular file (a device, a FIFO, a folder)
// is refused: renaming over it would put a plain file in its place. Returns the reason of a
// failure, empty on success.
QString save_atomically(const QString& path, const FileWriter& write);
QString save_atomically(const QString& path, const QByteArray& bytes);

// The reason save_atomically gives for a path that is not a regular file.
QString not_a_regular_file_text();
