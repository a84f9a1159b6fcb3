#pragma once

// QMR's speed and format tables in the line's terms, read from its series file: what tests of
// QMR drives compare the line with.

#include "model/line/SeriesLine.h"
#include "model/series/SeriesCatalog.h"

#include <optional>

struct LineFormat {
    SerialParity parity;
    SerialStopBits stop_bits;
};

inline std::optional<int> baud_for_pd00(quint16 value) {
    return qmr_series().comm.baud(value);
}

inline std::optional<LineFormat> format_for_pd01(quint16 value) {
    const auto format = qmr_series().comm.format(value);
    if (!format)
        return std::nullopt;
    return LineFormat{serial_parity(format->parity), serial_stop_bits(format->stop_bits)};
}
