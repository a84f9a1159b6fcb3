#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What Qt's JSON reader does not tell about a document's text: where a place in it is, and
// whether an object names a key twice (Qt keeps the last value without a word, so a file with
// a key written twice would be read as half of what its author sees).

// The 1-based line of byte `offset` in `text`.
int json_line_at(const QByteArray& text, qsizetype offset);

struct JsonDuplicateKey {
    QString key;
    int line = 0; // the line of its second appearance
};
// The first key that an object of `text` names twice. `text` must be valid JSON.
std::optional<JsonDuplicateKey> json_duplicate_key(const QByteArray& text);
