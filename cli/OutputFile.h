#pragma once

#include <QByteArray>
#include <QString>

// Writes `bytes` to `name` beside the target and renames it over the target only when
// complete, as the window's export does, so a failure half way never destroys an older file.
// On failure returns false and puts the reason into *error.
bool save_atomically(const QString& name, const QByteArray& bytes, QString* error);

// Writes `bytes` to standard output and flushes it.
void print_out(const QByteArray& bytes);
void print_out(const QString& text);
