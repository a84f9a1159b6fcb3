#include "ConfigInput.h"

#include "cli/CommandParser.h"
#include "cli/ExitCode.h"
#include "model/ParamSet.h"

#include <QBuffer>
#include <QFile>

std::optional<int> read_config_file(const QString& name, QByteArray* bytes) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        print_error(QStringLiteral("Ошибка чтения файла %1: %2").arg(name, file.errorString()));
        return ExitFile;
    }
    *bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        print_error(QStringLiteral("Ошибка чтения файла %1: %2").arg(name, file.errorString()));
        return ExitFile;
    }
    return std::nullopt;
}

void report_bad_lines(const QString& name, const QByteArray& bytes) {
    OrderedMap<ParamRecord> records = qmr_param_set();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const ConfigImportResult result = load_config(buffer, records);
    if (result.bad_count == 0)
        return;
    // The import's summary less its differing count, which means nothing without a drive.
    const QString summary = import_summary(result.differing, result.bad_lines, result.bad_count);
    print_error(QStringLiteral("%1: %2").arg(
        name, summary.mid(summary.indexOf(QStringLiteral("Некорректных строк")))));
}
