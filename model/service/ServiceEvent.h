#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// Something a plant's watchers must hear of once, unlike a value that the next poll repeats.
struct ServiceEvent {
    // "drive_lost", "drive_back", "config_changed", "backup_failed", "backup_stale"
    QString type;
    QString tag;      // the drive's; empty for the service's own
    QString text;     // for a person, in Russian
    QJsonObject data; // what a program needs: codes changed, the reason, the snapshot
    QDateTime time = QDateTime::currentDateTimeUtc();
};
