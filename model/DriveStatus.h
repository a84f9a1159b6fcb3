#pragma once

#include <QString>

// What the drive's status register (0x3000) says: 1 forward, 2 reverse, 3 stopped, anything
// else waiting. The monitor, the trend and qmr-cli read it the same way.
enum class DriveState { Forward, Reverse, Stopped, Waiting };

DriveState drive_state(int status);

// "Вращение вперед", "Вращение назад", "Остановлен" or "Ожидание".
QString drive_status_text(int status);
