#include "AtomicSave.h"

#include "model/base/SystemError.h"

#include <QFileInfo>
#include <QSaveFile>

QString not_a_regular_file_text() {
    return QStringLiteral("это не обычный файл (устройство, канал или каталог)");
}

QString save_atomically(const QString& path, const FileWriter& write) {
    // QFileInfo follows a symbolic link: one to a device is refused like the device.
    const QFileInfo target(path);
    if (target.exists() && !target.isFile())
        return not_a_regular_file_text();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return device_error(file);
    QString error;
    if (!write(file, &error)) {
        file.cancelWriting();
        return error.isEmpty() ? device_error(file) : error;
    }
    // On a full disk Qt can take a buffered write, store only part of it and still report
    // success; what reached the file is the only sure sign.
    if (!file.flush() || file.size() != file.pos()) {
        file.cancelWriting();
        return QStringLiteral("файл записан не полностью: нет места на диске или носитель "
                              "недоступен");
    }
    if (!file.commit())
        return device_error(file);
    return {};
}

QString save_atomically(const QString& path, const QByteArray& bytes) {
    return save_atomically(path, [&](QIODevice& out, QString* error) {
        if (out.write(bytes) == bytes.size())
            return true;
        *error = device_error(out);
        return false;
    });
}
