#pragma once

#include <QFile>
#include <QString>

// Opens `path` for reading when it is a regular file. A device (/dev/zero), a FIFO or a folder
// is refused at once: a device never ends and a FIFO with no writer would block for ever. The
// open itself does not block, so a FIFO put in the file's place between the look and the open
// is refused too. Returns the reason of a failure, empty on success.
QString open_regular_file(QFile& file, const QString& path);

// A configuration file is a few kilobytes; anything beyond this, with room for a spreadsheet's
// extra columns, is no configuration file and is refused before a byte of it is read.
inline constexpr qint64 config_file_max_bytes = 16 * 1024 * 1024;

// "файл больше 16 МБ: это не файл конфигурации"
QString config_file_too_large_text();

// open_regular_file() for a configuration file: also refused, at once, when it is larger than
// config_file_max_bytes.
QString open_config_file(QFile& file, const QString& path);
