/*
 * Writes a configuration file into one drive or each drive on a line, and says how it went on
 * standard error. run parses the options, opens the file once and calls write_drive for each
 * address in turn; the run's exit code is the largest code any drive gave. write_drive reads the
 * drive into fresh records, loads the file over them, then either prints the dry-run list or
 * starts WriteChanges with CliQuestions and passes the result to report. report turns a
 * ChangeResult into per-drive messages and an exit code; the sorting of outcomes into codes lives
 * there.
 */
#include "WriteCommand.h"

#include "cli/CliQuestions.h"
#include "cli/CommandParser.h"
#include "cli/ConfigInput.h"
#include "cli/DriveRead.h"
#include "cli/ExitCode.h"
#include "cli/LineOptions.h"
#include "cli/OutputFile.h"
#include "model/line/LineMove.h"
#include "model/line/ParamSet.h"
#include "model/line/SeriesLine.h"
#include "model/changes/WriteChanges.h"
#include "model/changes/WriteList.h"

namespace {

// Options of one run, passed unchanged to every drive's write_drive call.
struct WriteOptions {
    bool dry_run = false;
    bool keep_address = false; // --keep-address, or a line of several drives
    bool backup = true;
    bool heading = false; // several drives: each one's dry-run list under its address
    bool allow_line_change = false; // --allow-line-change
};

// What writing one drive came to.
int write_drive(const LineOptions& line, int address, ConfigInput& file,
                const WriteOptions& options) {
    const bool dry_run = options.dry_run;
    const bool heading = options.heading;
    // Prefix for every line said about this drive, so the messages of several drives on one line
    // can be told apart.
    const QString who = QStringLiteral("адрес %1").arg(address);
    // Each drive starts from a fresh copy of the series' records, so values read from one drive
    // never carry into the next.
    OrderedMap<ParamRecord> records = line.series->records();
    DriveSession session(DriveSession::Mode::Synchronous);
    // A drive that cannot be read ends with its own code; run still goes on to the next address.
    if (const auto failed = read_drive(line, address, session, records))
        return *failed;
    try {
        // The same ConfigInput is loaded again for each drive, over that drive's own values.
        const ConfigImportResult loaded = file.load(records);
        if (loaded.read_error)
            return ExitFile;
        // The import summary goes to standard error even in a dry run, so standard output carries
        // only the dry-run list.
        print_error(QStringLiteral("%1: %2").arg(
            who, import_summary(loaded.differing, loaded.bad_lines, loaded.bad_count)));
        print_bad_line_reasons(who, loaded);
        // Lines left out are part of the file that does not reach the drive: the drive can
        // differ from the file there, so the run is not a clean success.
        const int left_out = loaded.bad_count > 0 ? ExitDiffers : ExitDone;
        // Kept as a lambda so the list of left-out lines comes after the outcome, as the last
        // thing said about the drive.
        const auto say_left_out = [&] {
            if (loaded.bad_count > 0)
                print_error(QStringLiteral("%1: не записаны некорректные строки файла: %2")
                                .arg(who, bad_line_list(loaded.bad_lines, loaded.bad_count)));
        };
        if (options.keep_address)
            keep_address(records);

        if (dry_run) {
            // The list the write's question step holds, in the order the write sends it.
            const WriteStep step = WriteChanges::plan(records, line.settings(address));
            QString text;
            if (heading)
                text += QStringLiteral("Адрес %1:\n").arg(address);
            for (const QString& l : write_list_lines(write_list(step, records)))
                text += l + u'\n';
            if (step.plan.empty())
                text += QStringLiteral("Записывать нечего.\n");
            // A failed write to standard output counts as a file error, not as a drive outcome.
            if (!print_out(text))
                return ExitFile;
            say_left_out();
            // Worked through: 3 parameters planned gives ExitDiffers, since the drive differs from
            // the file; an empty plan with 2 bad lines gives left_out, ExitDiffers; an empty plan
            // and no bad lines gives ExitDone.
            return step.plan.empty() ? left_out : ExitDiffers;
        }

        // The write as the window makes it: backup, address guard, the communication settings
        // last and followed, the read back and the comparison.
        CliQuestions questions(address, int(records.size()));
        questions.allow_line_change = options.allow_line_change;
        ChangeFlow::Options flow;
        flow.backup = options.backup;
        flow.codes = line.series->code_list();
        ChangeResult result;
        // The session is synchronous, and report reads `result` right after start returns, so this
        // code relies on the callback having run by then.
        WriteChanges::start(session, records, questions, nullptr, flow,
                            [&](ChangeResult r) { result = std::move(r); });
        return WriteCommand::report(result, address, left_out, say_left_out);
    } catch (const std::exception& e) {
        print_error(QStringLiteral("%1: Ошибка записи: %2").arg(who, QString::fromUtf8(e.what())));
        return exit_code_for(e);
    }
}

} // namespace

int WriteCommand::report(const ChangeResult& result, int address, int left_out,
                         const std::function<void()>& say_left_out) {
    const QString who = QStringLiteral("адрес %1").arg(address);
    // Callers that left no file lines out pass an empty function, the default, so it is checked
    // before the call.
    const auto say_left = [&] {
        if (say_left_out)
            say_left_out();
    };
    // Used only where the write stopped part way: which parameters got through, then the left-out
    // lines.
    const auto say_outcome = [&] {
        for (const QString& l : write_outcome_lines(result.written))
            print_error(QStringLiteral("%1: %2").arg(who, l));
        say_left();
    };
    // The backup path is said before the outcome, failures included, so the engineer can find the
    // copy whatever happened next.
    if (!result.backup.isEmpty())
        print_error(QStringLiteral("%1: резервная копия: %2").arg(who, result.backup));
    switch (result.end) {
    case ChangeEnd::NothingToDo:
        print_error(QStringLiteral("%1: записывать нечего").arg(who));
        say_left();
        return left_out;
    // No message here: the code returned is ExitFile.
    case ChangeEnd::NoBackup:
        return ExitFile;
    case ChangeEnd::Declined: // the questions said why nothing was sent
        return ExitRefused;
    case ChangeEnd::FileRefused:
        print_error(QStringLiteral("%1: файл не прочитан: %2").arg(who, result.error));
        return ExitFile;
    // The hint names the series' address parameter, the one --keep-address leaves out, e.g. "Ключ
    // --keep-address запишет всё, кроме PD02."
    case ChangeEnd::AddressTaken:
        print_error(QStringLiteral("%1: %2 Ключ --keep-address запишет всё, кроме %3.")
                        .arg(who, result.error,
                             series_or_qmr(result.records).comm.address_code));
        return ExitRefused;
    case ChangeEnd::Failed: {
        // The text follows the stage that failed: Read, ReadBack, or anything else counted as the
        // write itself.
        const QString what = result.failed_at == ChangeStage::Read
                                 ? QStringLiteral("Ошибка чтения")
                             : result.failed_at == ChangeStage::ReadBack
                                 ? QStringLiteral("Ошибка проверки после записи")
                                 : QStringLiteral("Ошибка записи");
        const int code = report_failure(address, what, result);
        say_outcome();
        return code;
    }
    case ChangeEnd::LineLost:
        // The drive is gone: what it holds is what the write saw, and nothing more is asked.
        say_outcome();
        return ExitLine;
    // Any other end falls through to the checks below, which judge a write that ran to its end.
    default:
        break;
    }
    for (const auto& [text, detail] : result.reports)
        print_error(QStringLiteral("%1: %2: %3").arg(who, text, detail));
    // For each parameter that read back differently, both values are shown, e.g. "PD05 не
    // совпадает после записи: записано 50, в ПЧ 45".
    for (const QString& code : result.differing) {
        const ParamRecord& rec = result.records.at(code);
        print_error(QStringLiteral("%1: %2 не совпадает после записи: записано %3, в ПЧ %4")
                        .arg(who, code, QString::number(rec.edited_value),
                             QString::number(rec.device_value)));
    }
    // A refusal is the drive's answer; anything else that failed was the line's.
    if (!result.reports.empty())
        return result.written.refused.isEmpty() ? ExitLine : ExitRefused;
    // Mismatches after read-back are checked only when no stage reported a failure; reports decide
    // the code first.
    if (!result.differing.isEmpty())
        return ExitDiffers;
    // Reached only with no reports and no mismatches; the count is of parameters actually sent.
    print_error(QStringLiteral("%1: записано параметров: %2, все прочитаны обратно верно")
                    .arg(who)
                    .arg(result.sent.size()));
    if (!result.identity_unchecked.isEmpty())
        print_error(QStringLiteral("%1: %2").arg(who, result.identity_unchecked));
    say_left();
    // A clean write still returns left_out, so bad file lines keep the code at ExitDiffers or
    // above.
    return left_out;
}

int WriteCommand::run(const QStringList& arguments) {
    CommandParser command(
        QStringLiteral("write ФАЙЛ [параметры линии] [--dry-run] [--keep-address] [--no-backup] "
                       "[--allow-line-change]"),
        QStringLiteral("Записывает файл конфигурации в ПЧ, как «Прочитать файл конфигурации» и\n"
                       "«Записать параметры в ПЧ» в окне: файл проверяется так же (некорректные\n"
                       "строки пропускаются, сводка — на стандартном потоке ошибок), в ПЧ уходят\n"
                       "только отличающиеся параметры, PD00..PD02 последними; затем все параметры\n"
                       "читаются обратно и сверяются с файлом. --dry-run только показывает\n"
                       "список того, что будет записано, в порядке записи, как окно перед\n"
                       "записью, и ничего не записывает. «-» вместо имени файла —\n"
                       "стандартный ввод. Если в файле есть некорректные строки, код\n"
                       "завершения не меньше 1: они в ПЧ не записаны.\n"
                       "Перед записью параметры ПЧ сохраняются в резервную копию (её путь —\n"
                       "на стандартном потоке ошибок). Если PD02 переводит ПЧ на адрес, где уже\n"
                       "кто-то отвечает, ничего не записывается (код 4); при записи нескольких\n"
                       "ПЧ PD02 из файла не записывается. Через шлюз запись, меняющая PD00 или\n"
                       "PD01, уводит ПЧ с линии шлюза и без --allow-line-change не выполняется\n"
                       "(код 4). Если после смены настроек связи отвечает другой ПЧ, больше\n"
                       "ничего не отправляется (код 3)."));
    QCommandLineParser& parser = command.parser();
    LineOptions::add_options(parser);
    parser.addOption({QStringLiteral("dry-run"),
                      QStringLiteral("Показать, что было бы записано, ничего не записывая.")});
    parser.addOption({QStringLiteral("keep-address"),
                      QStringLiteral("Не записывать PD02: ПЧ остаётся на своём адресе.")});
    parser.addOption({QStringLiteral("no-backup"),
                      QStringLiteral("Не сохранять резервную копию параметров ПЧ перед записью.")});
    parser.addOption({QStringLiteral("allow-line-change"),
                      QStringLiteral("Через шлюз: записать PD00, PD01, хотя ПЧ уйдёт с линии шлюза.")});
    LineOptions line;
    // Exactly one positional argument, the file name or «-»; a parse error or help request returns
    // its own code.
    if (const auto code = command.parse(arguments, 1, 1, &line))
        return *code;
    std::unique_ptr<ConfigInput> file;
    // The file is opened before any drive is touched, so a missing or unreadable file stops the
    // run before the line is used.
    if (const auto code = ConfigInput::open(command.positional().first(), *line.series, &file))
        return *code;

    WriteOptions options;
    options.dry_run = parser.isSet(QStringLiteral("dry-run"));
    options.backup = !parser.isSet(QStringLiteral("no-backup"));
    options.heading = line.addresses.size() > 1;
    options.keep_address = parser.isSet(QStringLiteral("keep-address"));
    options.allow_line_change = parser.isSet(QStringLiteral("allow-line-change"));
    // With several addresses the address parameter is always held back, with a note; one address
    // writes it unless --keep-address.
    if (line.addresses.size() > 1 && !options.keep_address) {
        // One file for several drives would take them all to the file's address.
        options.keep_address = true;
        print_error(QStringLiteral("%1 из файла не записывается: при записи нескольких ПЧ "
                                   "каждый остаётся на своём адресе")
                        .arg(line.series->comm.address_code));
    }
    int result = ExitDone;
    // Every address is written even after one fails; e.g. codes ExitDone then ExitRefused give the
    // larger, ExitRefused.
    for (const int address : line.addresses)
        result = std::max(result, write_drive(line, address, *file, options));
    return result;
}
