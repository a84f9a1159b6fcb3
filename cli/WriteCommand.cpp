#include "WriteCommand.h"

#include "cli/CommandParser.h"
#include "cli/ConfigInput.h"
#include "cli/DiffCommand.h"
#include "cli/DriveRead.h"
#include "cli/ExitCode.h"
#include "cli/LineOptions.h"
#include "cli/OutputFile.h"
#include "cli/ProgressBar.h"
#include "model/ParamSet.h"

#include <QBuffer>

namespace {

// What writing one drive came to.
int write_drive(const LineOptions& line, int address, QByteArray& file, bool dry_run,
                bool heading) {
    const QString who = QStringLiteral("адрес %1").arg(address);
    OrderedMap<ParamRecord> records = qmr_param_set();
    DriveSession session(DriveSession::Mode::Synchronous);
    if (const auto failed = read_drive(line, address, session, records))
        return *failed;
    try {
        QBuffer buffer(&file);
        buffer.open(QIODevice::ReadOnly);
        const ConfigImportResult loaded = load_config(buffer, records);
        print_error(QStringLiteral("%1: %2").arg(
            who, import_summary(loaded.differing, loaded.bad_lines, loaded.bad_count)));

        const QStringList pending = pending_writes(records);
        if (dry_run) {
            QString text;
            if (heading)
                text += QStringLiteral("Адрес %1:\n").arg(address);
            for (const QString& code : pending) {
                const ParamRecord& rec = records.at(code);
                text += DiffCommand::describe(records, {code, rec.edited_value, rec.device_value},
                                              QStringLiteral("файл"), QStringLiteral("ПЧ")) +
                        u'\n';
            }
            if (pending.isEmpty())
                text += QStringLiteral("Записывать нечего.\n");
            print_out(text);
            return pending.isEmpty() ? ExitDone : ExitDiffers;
        }
        if (pending.isEmpty()) {
            print_error(QStringLiteral("%1: записывать нечего").arg(who));
            return ExitDone;
        }

        QStringList failures;
        std::optional<JobResult> failed;
        const auto write_failed = [&who](const JobResult& result) {
            print_error(QStringLiteral("%1: Ошибка записи: %2").arg(who, result.error));
            return exit_code_for(result);
        };
        {
            // Stage 1 steps once for every record but the three communication parameters.
            ProgressBar bar(QStringLiteral("Запись, %1").arg(who), int(records.size()) - 3, 1);
            session.writeChanged(
                records, nullptr,
                [&](WriteResult result) {
                    for (const auto& [text, detail] : result.reports)
                        failures << text + QStringLiteral(": ") + detail;
                    if (!result.done())
                        failed = result;
                    records = std::move(result.records);
                },
                bar.progress());
        }
        if (failed)
            return write_failed(*failed);
        // Everything is read back over the line as the write left it and compared.
        QStringList unverified;
        {
            ProgressBar bar(QStringLiteral("Проверка, %1").arg(who), int(records.size()), 3);
            session.readAll(
                records, nullptr,
                [&](ReadResult result) {
                    if (!result.done())
                        failed = result;
                    records = std::move(result.records);
                },
                bar.progress());
        }
        if (failed)
            return write_failed(*failed);
        for (const ValueDifference& d :
             differing_values(records, &ParamRecord::device_value, &ParamRecord::edited_value))
            unverified << d.code;
        for (const QString& failure : failures)
            print_error(QStringLiteral("%1: %2").arg(who, failure));
        for (const QString& code : unverified) {
            const ParamRecord& rec = records.at(code);
            print_error(QStringLiteral("%1: %2 не совпадает после записи: записано %3, в ПЧ %4")
                            .arg(who, code, QString::number(rec.edited_value),
                                 QString::number(rec.device_value)));
        }
        if (!failures.isEmpty())
            return ExitRefused;
        if (!unverified.isEmpty())
            return ExitDiffers;
        print_error(QStringLiteral("%1: записано параметров: %2, все прочитаны обратно верно")
                        .arg(who)
                        .arg(pending.size()));
        return ExitDone;
    } catch (const std::exception& e) {
        print_error(QStringLiteral("%1: Ошибка записи: %2").arg(who, QString::fromUtf8(e.what())));
        return exit_code_for(e);
    }
}

} // namespace

int WriteCommand::run(const QStringList& arguments) {
    CommandParser command(
        QStringLiteral("write ФАЙЛ [параметры линии] [--dry-run]"),
        QStringLiteral("Записывает файл конфигурации в ПЧ, как «Прочитать файл конфигурации» и\n"
                       "«Записать параметры в ПЧ» в окне: файл проверяется так же (некорректные\n"
                       "строки пропускаются, сводка — на стандартном потоке ошибок), в ПЧ уходят\n"
                       "только отличающиеся параметры, PD00..PD02 последними; затем все параметры\n"
                       "читаются обратно и сверяются с файлом. --dry-run только показывает, что\n"
                       "было бы записано, и ничего не записывает."));
    QCommandLineParser& parser = command.parser();
    LineOptions::add_options(parser);
    parser.addOption({QStringLiteral("dry-run"),
                      QStringLiteral("Показать, что было бы записано, ничего не записывая.")});
    if (const auto code = command.parse(arguments, 1, 1))
        return *code;
    QString error;
    const auto line = LineOptions::from(parser, &error);
    if (!line)
        return usage_error(error);
    QByteArray file;
    if (const auto code = read_config_file(command.positional().first(), &file))
        return *code;

    const bool dry_run = parser.isSet(QStringLiteral("dry-run"));
    int result = ExitDone;
    for (const int address : line->addresses)
        result = std::max(result,
                          write_drive(*line, address, file, dry_run, line->addresses.size() > 1));
    return result;
}
