#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <utility>

// A settings folder and a data folder of the benchmark's own, for as long as it runs: what the
// machine's user has ticked or saved (the list before a write switched off or on, a remembered
// series, backups) never changes what a benchmark does or waits for, and it leaves nothing
// behind. Made before the application object, so that a child started later inherits them.
class OwnFolders {
public:
    OwnFolders() {
        if (!dir_.isValid())
            qFatal("no temporary folder for the benchmark's settings and data");
        for (const auto& [variable, name] : {std::pair{"XDG_CONFIG_HOME", "config"},
                                             std::pair{"XDG_DATA_HOME", "data"}}) {
            const QString path = dir_.filePath(QLatin1String(name));
            QDir().mkpath(path);
            qputenv(variable, QFile::encodeName(path));
        }
    }
    OwnFolders(const OwnFolders&) = delete;
    OwnFolders& operator=(const OwnFolders&) = delete;

    QString data() const { return dir_.filePath(QStringLiteral("data")); }

private:
    QTemporaryDir dir_;
};
