#pragma once

#include <QFile>
#include <QString>

// Opens `path` for reading when it is a regular file. A device (/dev/zero), a FIFO or a folder
// is refused at once: a device never ends and a FIFO with no writer would block for ever. The
// open itself does not block, so a FIFO put in the file's place between the look and the open
// is refused too. Returns the reason of a failure, empty on success.
QString open_regular_file(QFile& file, const QString& path);
