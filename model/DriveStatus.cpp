/*
 * Turns the drive's status register and a poll's seven floats into the monitor's text, state and
 * offered run commands; status_text and live_display both go through drive_state, so the text and
 * the offered commands always agree.
 */
#include "DriveStatus.h"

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

QString status_text(int status) {
    switch (drive_state(status)) {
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
    // Group separators are dropped, so the live values stay plain numbers.
    numbers.setNumberOptions(numbers.numberOptions() | QLocale::OmitGroupSeparator);
    // The status arrives as a float and is truncated toward zero, so 1.0 gives Forward, 2.9 gives
    // Reverse, and 0.0 or 4.0 gives Waiting.
    const int status = int(live[0]);
    const DriveState state = drive_state(status);
    LiveDisplay shown{status_text(status),
                      {},
                      state != DriveState::Forward,
                      state != DriveState::Reverse,
                      state == DriveState::Forward || state == DriveState::Reverse};
    for (std::size_t i = 1; i < live.size(); ++i)
        shown.values << numbers.toString(double(live[i]), 'g', 7);
    return shown;
}
