/*
 * Reads the broker's user, password and TLS files from a private settings file into MqttOptions.
 * The file is opened once without following a symlink. Its type, owner and permission bits are
 * then checked on that same descriptor before at most 64 KiB is read. Lines are parsed into a copy
 * of the options, and the copy replaces *options only when the whole file has read. Any refusal
 * returns a Russian reason and leaves *options as it was.
 */
#include "MqttSecrets.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 max_secrets_bytes = 64 * 1024;

} // namespace

QString read_mqtt_secrets(const QString& path, MqttOptions* options) {
    // The checks and the read on one descriptor: the file cannot be swapped in between.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return QStringLiteral("%1: файл не открывается (%2)")
            .arg(path, QString::fromLocal8Bit(strerror(errno)));
    QFile file;
    // On success QFile owns the descriptor and closes it when `file` goes out of scope, so the
    // early returns below need no ::close. Only this failed open has to close it by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QStringLiteral("%1: файл не открывается").arg(path);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return QStringLiteral("%1: это не обычный файл").arg(path);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("%1: файл принадлежит другому пользователю").arg(path);
    // Any group or other bit refuses the file: 0600 and 0400 pass, while 0640 fails and is shown
    // as "640" (three octal digits, zero-padded).
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return QStringLiteral("%1: файл доступен не только владельцу (права %2); "
                              "выполните chmod 600 %1")
            .arg(path)
            .arg(info.st_mode & 0777, 3, 8, QLatin1Char('0'));
    // One byte past the limit is requested, so exactly 64 KiB passes and anything longer is
    // caught.
    const QByteArray text = file.read(max_secrets_bytes + 1);
    if (text.size() > max_secrets_bytes)
        return QStringLiteral("%1: файл больше 64 КБ").arg(path);

    MqttOptions read = *options;
    int number = 0;
    for (const QByteArray& raw : text.split('\n')) {
        ++number;
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // -1 means no '=' and 0 means an empty key. Only the first '=' splits the line, so a value
        // may itself contain '='. A repeated key keeps its last value.
        if (equals <= 0)
            return QStringLiteral("%1, строка %2: ожидается «ключ = значение»").arg(path).arg(number);
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == u"username")
            read.username = value;
        else if (key == u"password")
            read.password = value;
        else if (key == u"tls") {
            if (value != u"yes" && value != u"no")
                return QStringLiteral("%1, строка %2: tls: ожидается yes или no").arg(path).arg(number);
            read.tls = value == u"yes";
        } else if (key == u"ca_file")
            read.ca_file = value;
        else if (key == u"cert_file")
            read.cert_file = value;
        else if (key == u"key_file")
            read.key_file = value;
        else
            return QStringLiteral("%1, строка %2: неизвестный ключ «%3»").arg(path).arg(number).arg(key);
    }
    if (read.cert_file.isEmpty() != read.key_file.isEmpty())
        return QStringLiteral("%1: cert_file и key_file задаются вместе").arg(path);
    // A CA or a client certificate turns TLS on even after "tls = no".
    if (!read.ca_file.isEmpty() || !read.cert_file.isEmpty())
        read.tls = true;
    *options = read;
    return {};
}
