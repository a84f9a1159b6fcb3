#include "OutputFile.h"

#include <QSaveFile>

#include <cstdio>

bool save_atomically(const QString& name, const QByteArray& bytes, QString* error) {
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

void print_out(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void print_out(const QString& text) {
    print_out(text.toUtf8());
}
