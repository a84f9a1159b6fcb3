#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include <array>

// The drive's status register as the engineer reads it: 1 forward, 2 reverse, 3 stopped,
// anything else waiting.
enum class DriveState { Forward, Reverse, Stopped, Waiting };

DriveState drive_state(int status);
// "Вращение вперед", "Вращение назад", "Остановлен", "Ожидание".
QString status_text(int status);
// What the monitor shows in place of a status while the drive does not answer.
QString no_link_text();

// A poll as the monitor shows it: the status, the six live values as plain decimal numbers in
// `locale` without trailing zeros, and the run commands worth offering: not the one of the
// state the drive is in already; stop while it turns.
struct LiveDisplay {
    QString status;
    QStringList values;
    bool forward = false;
    bool reverse = false;
    bool stop = false;
};
LiveDisplay live_display(const std::array<float, 7>& live, const QLocale& locale = QLocale());
