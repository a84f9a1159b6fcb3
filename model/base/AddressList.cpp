/*
 * Reads a comma-separated list of single drive addresses and ascending ranges into their addresses
 * in typed order, and refuses the whole text if any part is bad.
 */
#include "AddressList.h"

#include <QString>

namespace {

constexpr int first_address = 1;
constexpr int last_address = 247;

std::optional<int> address_of(QStringView text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < first_address || value > last_address)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<QList<int>> parse_address_list(QStringView text) {
    QList<int> addresses;
    for (const QStringView part : text.split(u',')) {
        const qsizetype dash = part.indexOf(u'-');
        const auto from = address_of(dash < 0 ? part : part.left(dash));
        const auto to = address_of(dash < 0 ? part : part.mid(dash + 1));
        // An empty part ("1,,2") or a reversed range ("5-3") is refused.
        if (!from || !to || *from > *to)
            return std::nullopt;
        for (int a = *from; a <= *to; ++a) {
            // An overlap anywhere is refused, as in "1-5,3".
            if (addresses.contains(a))
                return std::nullopt;
            addresses << a;
        }
    }
    return addresses;
}
