/*
 * Opens input files through a descriptor, so the file type is checked on what was actually opened.
 * The descriptor is then handed to QFile, which closes it from then on.
 */
#include "InputFile.h"

#include "model/base/SystemError.h"
#include "model/base/AtomicSave.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString open_regular_file(QFile& file, const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return system_error_text(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return not_a_regular_file_text();
    }
    // Reads of a regular file do not block anyway; the flag only kept the open from waiting.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The descriptor is closed here when QFile fails to take it.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return device_error(file);
    }
    return {};
}

QString config_file_too_large_text() {
    return QStringLiteral("файл больше %1 МБ: это не файл конфигурации")
        .arg(config_file_max_bytes / (1024 * 1024));
}

QString open_config_file(QFile& file, const QString& path) {
    if (QString error = open_regular_file(file, path); !error.isEmpty())
        return error;
    // The size is read from the opened file, so the file measured is the file read.
    if (file.size() > config_file_max_bytes) {
        file.close();
        return config_file_too_large_text();
    }
    return {};
}
