#pragma once

#include "model/files/TrendStore.h"
#include "model/line/DriveSession.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <map>
#include <optional>

// One of the six live values as the service publishes it: its control name in MQTT, its unit
// there, and its Prometheus gauge in base units (`scale` times the drive's value).
struct LiveValueName {
    const char* control;
    const char* units;
    const char* metric;
    const char* help;
    double scale;
};
// In the order of a poll's live values after the status.
inline constexpr std::array<LiveValueName, 6> served_live_values{{
    {"udc", "V", "qmr_drive_dc_bus_voltage_volts", "DC bus voltage of the drive.", 1.0},
    {"uout", "V", "qmr_drive_output_voltage_volts", "Output voltage of the drive.", 1.0},
    {"iout", "A", "qmr_drive_output_current_amperes", "Output current of the drive.", 1.0},
    {"pout", "W", "qmr_drive_output_power_watts", "Output power of the drive.", 1.0},
    {"torque", "%", "qmr_drive_torque_ratio", "Output torque of the drive, 1 = rated.", 0.01},
    {"freq", "Hz", "qmr_drive_output_frequency_hertz", "Output frequency of the drive.", 1.0},
}};

// What the service knows of one drive of the plant: where it is, how its polls went, and its
// backups. Kept by PlantService; the publishers read it.
struct DriveWatch {
    QString tag;
    QString line;
    int line_index = 0;
    QString port;
    int address = 0;
    QString series;

    // Polls
    quint64 polls = 0;       // answered
    quint64 failures = 0;    // not answered
    quint64 scheduled = 0;   // due by the rate while the line was the service's
    int failed_in_row = 0;
    qint64 next_try_ms = 0;  // on the service's monotonic clock; 0: at the next cycle
    bool answered = false;   // the last poll was answered
    bool lost = false;       // reported lost (polls_before_lost failed in a row)
    qint64 last_answer_ms = -1; // monotonic
    LiveValues live{};
    QString last_error;

    // Backups
    std::optional<QDateTime> last_backup; // the last snapshot that holds the drive's file
    QString last_snapshot;                // its folder
    int changed_at_last_backup = -1;      // -1: not known (no earlier snapshot to compare)
    bool stale = false;
    std::map<QString, quint16> identity;  // the series' fingerprint codes from the last snapshot
};
