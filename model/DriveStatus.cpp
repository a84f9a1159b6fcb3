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
