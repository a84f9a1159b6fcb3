/*
 * Implements the faults command. For each address it reads the fault history from the drive, adds
 * the snapshots kept in that drive's backup files, and merges them into one journal per drive.
 * Text output is printed for each drive as soon as its journal is built. JSON is collected for all
 * drives and printed once at the end. A drive that does not answer still gets a journal from its
 * backups, with its error recorded and the exit code raised.
 */
#include "FaultsCommand.h"

#include "cli/CommandParser.h"
#include "cli/DriveRead.h"
#include "cli/ExitCode.h"
#include "cli/LineOptions.h"
#include "cli/OutputFile.h"
#include "model/files/BackupStore.h"
#include "model/files/FaultJournal.h"
#include "model/files/JournalText.h"

#include <QJsonDocument>

int FaultsCommand::run(const QStringList& arguments) {
    CommandParser command(
        QStringLiteral("faults [параметры линии] [--json]"),
        QStringLiteral(
            "Показывает журнал ошибок ПЧ, новые сверху: журнал, прочитанный из ПЧ, вместе со\n"
            "всеми журналами его резервных копий, с тем, когда каждая ошибка замечена\n"
            "впервые, и оценкой «не позже …» по времени включения питания. Ниже — счётчики\n"
            "(время работы, время включения, энергия) в каждой копии и их прирост. Если\n"
            "время включения пошло назад (заменена плата управления), начинается новая\n"
            "история. Если ПЧ не отвечает, журнал собирается из копий."));
    QCommandLineParser& parser = command.parser();
    LineOptions::add_options(parser);
    parser.addOption({QStringLiteral("json"),
                      QStringLiteral("Вывести в JSON (схема series/faults.schema.json).")});
    LineOptions line;
    // No positional arguments are accepted; the line options are read into `line`.
    if (const auto code = command.parse(arguments, 0, 0, &line))
        return *code;
    // A series that does not describe the history is refused before any drive is contacted.
    if (!line.series->history) {
        print_error(QStringLiteral("серия %1 не описывает журнал ошибок").arg(line.series->name));
        return ExitUsage;
    }
    const SeriesHistory& history = *line.series->history;
    const bool json = parser.isSet(QStringLiteral("json"));

    const BackupStore store;
    // Holds the worst failure code across all drives.
    int result = ExitDone;
    std::vector<DriveJournal> journals;
    for (const int address : line.addresses) {
        DriveJournal journal;
        journal.drive = QStringLiteral("адрес %1").arg(address);
        journal.address = address;
        std::vector<HistorySnapshot> snapshots;
        DriveSession session(DriveSession::Mode::Synchronous);
        std::optional<JobResult> failed = open_drive(session, line, address);
        // The history is read only when opening succeeded; `failed` keeps whichever step failed.
        if (!failed)
            failed = failure_of([&](const JobDone& done) {
                session.readHistory(*line.series, nullptr, [&](HistoryResult r) {
                    if (r.done())
                        snapshots.push_back(std::move(r.snapshot));
                    done(std::move(r));
                });
            });
        if (failed) {
            // The backups are what is left of a drive that does not answer.
            journal.error = failed->error;
            result = std::max(result, report_failure(address, QStringLiteral("Ошибка чтения журнала"),
                                                     *failed));
        }
        const QString port = line.settings(address).port;
        // Backups are listed by port, address and series name, so only this drive's copies are
        // merged.
        for (const BackupStore::Entry& entry : store.list(port, address, line.series->name)) {
            QString error;
            // A backup that does not read is reported and skipped; the other backups are still
            // used.
            if (auto s = FaultJournal::read_backup(history, entry.path, entry.when, &error))
                snapshots.push_back(std::move(*s));
            else
                print_error(QStringLiteral("%1: %2").arg(entry.path, error));
        }
        journal.histories = FaultJournal::merge(history, std::move(snapshots));
        // Text is printed per drive, and a failed write stops the command with ExitFile.
        if (!json && !print_out(JournalText::text(history, journal)))
            return ExitFile;
        journals.push_back(std::move(journal));
    }
    if (json && !print_out(QJsonDocument(JournalText::json(line.series->name, history, journals))
                               .toJson(QJsonDocument::Indented)))
        return ExitFile;
    // This stays ExitDone unless some drive failed, even when that drive's journal was printed
    // from its backups.
    return result;
}
