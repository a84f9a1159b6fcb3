#pragma once

#include <QString>

// The drive's status register as the engineer reads it: 1 forward, 2 reverse, 3 stopped,
// anything else waiting.
enum class DriveState { Forward, Reverse, Stopped, Waiting };

DriveState drive_state(int status);
// "Вращение вперед", "Вращение назад", "Остановлен", "Ожидание".
QString status_text(int status);
// What the monitor shows in place of a status while the drive does not answer.
QString no_link_text();
