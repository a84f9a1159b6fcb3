#include "SerialPortLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX

// The owner's id as the file holds it: ten characters and a newline, or (from old programs)
// the binary int of the process.
qint64 read_pid(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n == sizeof(int)) {
        int binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        return binary;
    }
    if (n <= 0)
        return 0;
    bool ok = false;
    const qint64 pid = QByteArray(text, int(n)).trimmed().toLongLong(&ok);
    return ok ? pid : 0;
}

bool process_alive(qint64 pid) {
    // EPERM: it exists, it is only someone else's.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

QString process_text(qint64 pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    QString name;
    if (comm.open(QIODevice::ReadOnly))
        name = QString::fromLocal8Bit(comm.readAll()).trimmed();
    return name.isEmpty() ? QStringLiteral("процесс %1").arg(pid)
                          : QStringLiteral("%1, процесс %2").arg(name).arg(pid);
}

QByteArray pid_text() {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", int(::getpid()));
    return text;
}

bool write_pid(int fd) {
    const QByteArray text = pid_text();
    return ::ftruncate(fd, 0) == 0 &&
           ::pwrite(fd, text.constData(), size_t(text.size()), 0) == ssize_t(text.size());
}

// The file at `path` is still the one open as `fd` (nobody removed or replaced it meanwhile).
bool same_file(int fd, const QByteArray& path) {
    struct stat open_stat {
    }, path_stat{};
    return ::fstat(fd, &open_stat) == 0 && ::stat(path.constData(), &path_stat) == 0 &&
           open_stat.st_dev == path_stat.st_dev && open_stat.st_ino == path_stat.st_ino;
}

#endif

} // namespace

SerialPortLock::SerialPortLock(QString lock_dir) : dir_(std::move(lock_dir)) {
    if (dir_.isEmpty())
        dir_ = QFileInfo(QStringLiteral("/run/lock")).isDir() ? QStringLiteral("/run/lock")
                                                              : QStringLiteral("/var/lock");
}

SerialPortLock::~SerialPortLock() {
    release();
}

QString SerialPortLock::lock_name(const QString& port) {
    if (!port.startsWith(u'/'))
        return {};
    const QString canonical = QFileInfo(port).canonicalFilePath();
    const QString device = canonical.isEmpty() ? port : canonical;
    const QString dev = QStringLiteral("/dev/");
    QString name = device.startsWith(dev) ? device.mid(dev.size()) : QFileInfo(device).fileName();
    name.replace(u'/', u'_');
    return QStringLiteral("LCK..") + name;
}

bool SerialPortLock::acquire(const QString& port) {
    release();
    holder_.clear();
    path_.clear();
#ifdef Q_OS_UNIX
    const QString name = lock_name(port);
    if (name.isEmpty())
        return true;
    path_ = QDir(dir_).filePath(name);
    const QByteArray path = QFile::encodeName(path_);

    // Two rounds at most: a lock that vanishes between looking and opening is looked at again.
    for (int round = 0; round < 2; ++round) {
        // A new lock is written beside its name and linked in whole, so nobody reads a file
        // without its process id.
        const QByteArray temp = path + ".qmr" + QByteArray::number(::getpid()) + '.' +
                                QByteArray::number(quintptr(this), 16);
        const int fd = ::open(temp.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            ::unlink(temp.constData()); // a leftover of a process with our id
            if (errno == EEXIST)
                continue;
            path_.clear(); // no lock folder, or one this user may not write: no lock here
            return true;
        }
        ::fchmod(fd, 0644); // readable by every program, whatever the umask
        ::flock(fd, LOCK_EX | LOCK_NB);
        const bool written = write_pid(fd);
        const bool linked = written && ::link(temp.constData(), path.constData()) == 0;
        const int link_error = errno;
        ::unlink(temp.constData());
        if (linked) {
            fd_ = fd;
            return true;
        }
        ::close(fd);
        if (!written || link_error != EEXIST) {
            path_.clear();
            return true;
        }

        // Someone's lock is there: a living holder keeps the port, a dead one's is taken over.
        const int existing = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        if (existing < 0) {
            if (errno == ENOENT)
                continue;
            // Not ours to open: only its process can tell whether it still lives.
            const int readable = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            const qint64 pid = readable >= 0 ? read_pid(readable) : 0;
            if (readable >= 0)
                ::close(readable);
            holder_ = pid > 0 ? process_text(pid) : QString();
            return false;
        }
        const qint64 pid = read_pid(existing);
        if (::flock(existing, LOCK_EX | LOCK_NB) != 0) {
            // Held by a client of a living process, perhaps this one.
            ::close(existing);
            holder_ = pid > 0 ? process_text(pid) : QString();
            return false;
        }
        // Our own id with nobody holding the file is a leftover of an earlier process that had
        // the same id.
        if (pid != ::getpid() && process_alive(pid)) {
            ::close(existing);
            holder_ = process_text(pid);
            return false;
        }
        if (same_file(existing, path) && write_pid(existing)) {
            fd_ = existing;
            return true;
        }
        ::close(existing);
    }
    holder_.clear();
    return false;
#else
    Q_UNUSED(port);
    return true;
#endif
}

void SerialPortLock::release() {
#ifdef Q_OS_UNIX
    if (fd_ < 0)
        return;
    const QByteArray path = QFile::encodeName(path_);
    // Removed only while it is still our file with our id: a lock taken over meanwhile stays.
    if (same_file(fd_, path) && read_pid(fd_) == ::getpid())
        ::unlink(path.constData());
    ::close(fd_);
    fd_ = -1;
#endif
}
