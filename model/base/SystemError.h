#pragma once

#include <QIODevice>
#include <QString>

// The system's reasons for a failed file operation, in the engineer's Russian: the texts the
// C library and Qt give ("Read-only file system", "File name too long") reach the window and
// qmr-cli in English otherwise. A reason with no Russian text here comes through as it is.

// The Russian for the system error number `error_number`; the system's own text for one not
// known here.
QString system_error_text(int error_number);

// `text` with every system error text in it put into Russian.
QString russian_error(const QString& text);

// The device's last error, in Russian.
QString device_error(const QIODevice& device);
