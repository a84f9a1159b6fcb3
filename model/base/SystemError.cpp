/*
 * Translates system error reasons into Russian using one table keyed by error number.
 * system_error_text looks a number up directly and falls back to Qt's text for it. russian_error
 * works on a whole message instead: it finds each table entry's system text inside the message, in
 * any case, and replaces it, so a message that only embeds the reason still comes out translated.
 * device_error applies this to a device's last error string.
 */
#include "SystemError.h"

#include <cerrno>
#include <utility>

namespace {

// The errors a file or a port meets in the field.
const std::pair<int, const char*> russian_texts[] = {
    {EPERM, "операция не разрешена"},
    {ENOENT, "нет такого файла или папки"},
    {EIO, "ошибка ввода-вывода"},
    {ENXIO, "нет такого устройства или адреса"},
    {EACCES, "нет прав доступа"},
    {EBUSY, "устройство или ресурс занят"},
    {EEXIST, "файл уже существует"},
    {ENODEV, "нет такого устройства"},
    {ENOTDIR, "часть пути — не папка"},
    {EISDIR, "это папка"},
    {EINVAL, "недопустимый аргумент"},
    {EMFILE, "открыто слишком много файлов"},
    {ETXTBSY, "файл занят"},
    {EFBIG, "файл слишком велик"},
    {ENOSPC, "нет места на диске"},
    {EROFS, "файловая система только для чтения"},
    {ENAMETOOLONG, "слишком длинное имя файла"},
    {ELOOP, "слишком много уровней символических ссылок"},
    {EDQUOT, "превышена дисковая квота"},
    {ENOTEMPTY, "папка не пуста"},
    {EAGAIN, "ресурс временно недоступен"},
};

} // namespace

QString system_error_text(int error_number) {
    // This is a linear search, and the first matching number wins.
    for (const auto& [number, text] : russian_texts)
        if (number == error_number)
            return QString::fromUtf8(text);
    return qt_error_string(error_number);
}

QString russian_error(const QString& text) {
    QString russian = text;
    for (const auto& [number, said] : russian_texts) {
        const QString system = qt_error_string(number);
        // The empty check matters: an empty needle is found in any text, and replacing it would
        // insert the Russian around every character.
        if (!system.isEmpty() && russian.contains(system, Qt::CaseInsensitive))
            russian.replace(system, QString::fromUtf8(said), Qt::CaseInsensitive);
    }
    return russian;
}

QString device_error(const QIODevice& device) {
    return russian_error(device.errorString());
}
