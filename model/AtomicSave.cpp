#include "AtomicSave.h"

#include <QSaveFile>

QString save_atomically(const QString& path, const FileWriter& write) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QString error;
    if (!write(file, &error)) {
        file.cancelWriting();
        return error.isEmpty() ? file.errorString() : error;
    }
    // On a full disk Qt can take a buffered write, store only part of it and still report
    // success; what reached the file is the only sure sign.
    if (!file.flush() || file.size() != file.pos()) {
        file.cancelWriting();
        return QStringLiteral("файл записан не полностью: нет места на диске или носитель "
                              "недоступен");
    }
    if (!file.commit())
        return file.errorString();
    return {};
}
