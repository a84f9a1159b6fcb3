#pragma once

#include "modbus/LineSettings.h"

// What the panel's "Дополнительно…" changes in the line it opens: a response time-out of the
// engineer's own (0 keeps the panel's, which is longer through a gateway) and an extra pause
// before every request for slow converters (0 keeps the line's, the series' own where its file
// gives one).
struct LineExtras {
    int response_timeout_ms = 0;
    int frame_gap_ms = 0;

    LineSettings applied_to(LineSettings line) const {
        if (response_timeout_ms > 0)
            line.response_timeout_ms = response_timeout_ms;
        if (frame_gap_ms > 0)
            line.frame_gap_ms = frame_gap_ms;
        return line;
    }
};
