/*
 * Gives line positions in JSON text and finds an object key named twice, with a byte scan that
 * trusts the text to be valid JSON.
 */
#include "JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <set>
#include <vector>

int json_line_at(const QByteArray& text, qsizetype offset) {
    // An offset past the end counts as the last line.
    offset = std::clamp<qsizetype>(offset, 0, text.size());
    return int(std::count(text.cbegin(), text.cbegin() + offset, '\n')) + 1;
}

std::optional<JsonDuplicateKey> json_duplicate_key(const QByteArray& text) {
    // One frame per open object or array; an object's frame keeps the keys seen so far.
    struct Frame {
        bool object;
        bool expect_key;
        std::set<QString> keys;
    };
    std::vector<Frame> open;
    int line = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
        } else if (c == '{' || c == '[') {
            // After '{' the next string is a key; inside an array no string is.
            open.push_back({c == '{', c == '{', {}});
        } else if (c == '}' || c == ']') {
            if (!open.empty())
                open.pop_back();
        } else if (c == ',') {
            // Inside an object a comma makes the next string a key again. A string read while no
            // key is expected is a value.
            if (!open.empty() && open.back().object)
                open.back().expect_key = true;
        } else if (c == '"') {
            const qsizetype start = i;
            // A backslash skips the character after it, so an escaped quote does not end the
            // string.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            if (open.empty() || !open.back().object || !open.back().expect_key)
                continue;
            open.back().expect_key = false;
            // The raw key with its quotes is a JSON string: let Qt undo its escapes.
            const QByteArray quoted = '[' + text.mid(start, i - start + 1) + ']';
            const QString key = QJsonDocument::fromJson(quoted).array().at(0).toString();
            if (!open.back().keys.insert(key).second)
                return JsonDuplicateKey{key, line};
        }
    }
    return std::nullopt;
}
