#pragma once

#include <QList>
#include <QStringView>

#include <optional>

// Drive addresses on one line, as a user types them: "1", "1,7", "1-5,9". Each address is
// 1..247 and may appear once; ranges run upwards. Empty when the text does not read so.
std::optional<QList<int>> parse_address_list(QStringView text);
