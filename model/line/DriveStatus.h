#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include <array>

// The drive's status register as the engineer reads it: 1 forward, 2 reverse, 3 stopped,
// anything else waiting.
enum class DriveState { Forward, Reverse, Stopped, Waiting };

DriveState drive_state(int status);
// A poll's status is NaN when the drive's series has no status register: not known.
bool status_known(float status);
// "Вращение вперед", "Вращение назад", "Остановлен", "Ожидание"; "Неизвестно" for a status not
// known.
QString status_text(float status);
// What the monitor shows in place of a status while the drive does not answer.
QString no_link_text();

// A poll as the monitor shows it: the status, the six live values as plain decimal numbers in
// `locale` without trailing zeros (empty where the series has no value), and the run commands
// worth offering: not the one of the state the drive is in already; stop while it turns, and
// all three while the state is not known.
struct LiveDisplay {
    QString status;
    QStringList values;
    bool forward = false;
    bool reverse = false;
    bool stop = false;
};
LiveDisplay live_display(const std::array<float, 7>& live, const QLocale& locale = QLocale());
