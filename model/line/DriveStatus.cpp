/*
 * Turns the drive's status register into a state, a label and the run commands worth offering, and
 * turns one seven-value poll into what the monitor shows. A NaN status counts as not known: it
 * gets its own label and leaves all three commands offered.
 */
#include "DriveStatus.h"

#include <cmath>

DriveState drive_state(int status) {
    switch (status) {
    case 1:
        return DriveState::Forward;
    case 2:
        return DriveState::Reverse;
    case 3:
        return DriveState::Stopped;
    default:
        return DriveState::Waiting;
    }
}

bool status_known(float status) {
    return !std::isnan(status);
}

QString status_text(float status) {
    if (!status_known(status))
        return QStringLiteral("Неизвестно");
    // The float is truncated to int before the switch, so 1.7 counts as 1 and gives Forward.
    switch (drive_state(int(status))) {
    case DriveState::Forward:
        return QStringLiteral("Вращение вперед");
    case DriveState::Reverse:
        return QStringLiteral("Вращение назад");
    case DriveState::Stopped:
        return QStringLiteral("Остановлен");
    case DriveState::Waiting:
        break;
    }
    return QStringLiteral("Ожидание");
}

QString no_link_text() {
    return QStringLiteral("Нет связи");
}

LiveDisplay live_display(const std::array<float, 7>& live, const QLocale& locale) {
    QLocale numbers = locale;
    numbers.setNumberOptions(numbers.numberOptions() | QLocale::OmitGroupSeparator);
    // All three commands start offered, which is what a status not known keeps.
    LiveDisplay shown{status_text(live[0]), {}, true, true, true};
    if (status_known(live[0])) {
        const DriveState state = drive_state(int(live[0]));
        // Forward gives reverse and stop; Stopped gives forward and reverse but no stop.
        shown.forward = state != DriveState::Forward;
        shown.reverse = state != DriveState::Reverse;
        shown.stop = state == DriveState::Forward || state == DriveState::Reverse;
    }
    // Index 0 is the status, so the six values follow in order. A NaN becomes an empty string,
    // which keeps each value at its place.
    for (std::size_t i = 1; i < live.size(); ++i)
        shown.values << (std::isnan(live[i]) ? QString()
                                             : numbers.toString(double(live[i]), 'g', 7));
    return shown;
}
