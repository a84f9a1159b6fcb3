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

namespace {

// What writing one drive came to.
int write_drive(const LineOptions& line, int address, ConfigInput& file, bool dry_run,
                bool heading) {
    const QString who = QStringLiteral("адрес %1").arg(address);
    OrderedMap<ParamRecord> records = qmr_param_set();
    DriveSession session(DriveSession::Mode::Synchronous);
    if (const auto failed = read_drive(line, address, session, records))
        return *failed;
    try {
        const ConfigImportResult loaded = file.load(records);
        if (loaded.read_error)
            return ExitFile;
        print_error(QStringLiteral("%1: %2").arg(
            who, import_summary(loaded.differing, loaded.bad_lines, loaded.bad_count)));
        // Lines left out are part of the file that does not reach the drive: the drive can
        // differ from the file there, so the run is not a clean success.
        const int left_out = loaded.bad_count > 0 ? ExitDiffers : ExitDone;
        const auto say_left_out = [&] {
            if (loaded.bad_count > 0)
                print_error(QStringLiteral("%1: не записаны некорректные строки файла: %2")
                                .arg(who, bad_line_list(loaded.bad_lines, loaded.bad_count)));
        };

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
            if (!print_out(text))
                return ExitFile;
            say_left_out();
            return pending.isEmpty() ? left_out : ExitDiffers;
        }
        if (pending.isEmpty()) {
            print_error(QStringLiteral("%1: записывать нечего").arg(who));
            say_left_out();
            return left_out;
        }

        QStringList failures;
        WriteOutcome outcome;
        std::optional<JobResult> failed;
        const auto say_outcome = [&] {
            for (const QString& l : write_outcome_lines(outcome))
                print_error(QStringLiteral("%1: %2").arg(who, l));
            say_left_out();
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
                    outcome = result.written;
                    records = std::move(result.records);
                },
                bar.progress());
        }
        if (failed) {
            print_error(QStringLiteral("%1: Ошибка записи: %2").arg(who, failed->error));
            say_outcome();
            return exit_code_for(*failed);
        }
        // The drive is gone: what it holds is what the write saw, and nothing more is asked.
        if (outcome.line_lost) {
            say_outcome();
            return ExitLine;
        }
        // Everything is read back over the line as the write left it and compared.
        QStringList unverified;
        {
            ProgressBar bar(QStringLiteral("Проверка, %1").arg(who), int(records.size()), 3);
            session.readAll(
                records, nullptr,
                [&](ReadResult result) {
                    if (!result.done())
                        failed = result;
                    else
                        bar.finish();
                    records = std::move(result.records);
                },
                bar.progress());
        }
        if (failed) {
            print_error(
                QStringLiteral("%1: Ошибка проверки после записи: %2").arg(who, failed->error));
            say_outcome();
            return exit_code_for(*failed);
        }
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
        // A refusal is the drive's answer; anything else that failed was the line's.
        if (!failures.isEmpty())
            return outcome.refused.isEmpty() ? ExitLine : ExitRefused;
        if (!unverified.isEmpty())
            return ExitDiffers;
        print_error(QStringLiteral("%1: записано параметров: %2, все прочитаны обратно верно")
                        .arg(who)
                        .arg(pending.size()));
        say_left_out();
        return left_out;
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
                       "было бы записано, и ничего не записывает. «-» вместо имени файла —\n"
                       "стандартный ввод. Если в файле есть некорректные строки, код\n"
                       "завершения не меньше 1: они в ПЧ не записаны."));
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
    std::unique_ptr<ConfigInput> file;
    if (const auto code = ConfigInput::open(command.positional().first(), &file))
        return *code;

    const bool dry_run = parser.isSet(QStringLiteral("dry-run"));
    int result = ExitDone;
    for (const int address : line->addresses)
        result = std::max(result,
                          write_drive(*line, address, *file, dry_run, line->addresses.size() > 1));
    return result;
}
