/*
 * Sends command output either to standard output or to a file written through save_atomically. It
 * also checks output names for multi-drive lines before any drive is asked; {address} in a name
 * yields one file per drive. Failures are printed on standard error and become ExitFile or a usage
 * error.
 */
#include "OutputFile.h"

#include "cli/CommandParser.h"
#include "cli/ExitCode.h"
#include "model/base/AtomicSave.h"
#include "model/base/SystemError.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdio>

bool print_out(const QByteArray& bytes) {
    // errno is cleared first, so a short write with no errno set gets the "записано не всё" text
    // rather than a leftover error.
    errno = 0;
    const std::size_t n = std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    // Both the flush and the byte count must succeed, because fwrite can buffer data whose failure
    // appears only at flush, as with a closed pipe.
    if (std::fflush(stdout) == 0 && n == std::size_t(bytes.size()))
        return true;
    print_error(QStringLiteral("Ошибка записи на стандартный вывод: %1")
                    .arg(errno ? system_error_text(errno) : QStringLiteral("записано не всё")));
    return false;
}

bool print_out(const QString& text) {
    return print_out(text.toUtf8());
}

std::optional<int> write_output(const QString& name, const QByteArray& bytes) {
    if (name == u"-")
        return print_out(bytes) ? std::nullopt : std::optional<int>(ExitFile);
    // save_atomically returns an empty string on success, otherwise the reason.
    QString error = save_atomically(name, bytes);
    if (error.isEmpty())
        return std::nullopt;
    if (error == not_a_regular_file_text())
        error += QStringLiteral("; для стандартного вывода укажите -o -");
    print_error(QStringLiteral("Ошибка записи файла %1: %2").arg(name, error));
    return ExitFile;
}

namespace {

const QString address_placeholder = QStringLiteral("{address}");

} // namespace

QString output_for_address(const QString& name, int address) {
    // Every occurrence is replaced, so "pump-{address}.csv" for address 5 gives "pump-5.csv"; a
    // name without the placeholder comes back unchanged.
    return QString(name).replace(address_placeholder, QString::number(address));
}

std::optional<int> check_output_per_address(const QString& name, qsizetype drives) {
    if (drives > 1 && !name.contains(address_placeholder))
        return usage_error(QStringLiteral("для нескольких адресов имя файла должно содержать "
                                          "{address}"));
    return std::nullopt;
}

std::optional<int> refuse_unusable_output(const QString& name, const QList<int>& addresses) {
    if (name.isEmpty() || name == u"-")
        return std::nullopt;
    for (const int address : addresses) {
        const QString file = output_for_address(name, address);
        if (const QFileInfo target(file); target.exists() && !target.isFile())
            return write_output(file, {});
    }
    return std::nullopt;
}
