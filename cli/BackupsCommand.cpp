/*
 * Lists the backups of every drive address the line options name, newest first. run parses only
 * the line options, then reads each address through a synchronous DriveSession into a new copy of
 * the series' records. When that read works, BackupChoices::list compares every backup with what
 * was read and adds notes. When it fails, the store's entries for that port, address and series
 * name are listed without comparison. listing turns either list into text, which is printed for
 * one address before the next one is read.
 */
#include "BackupsCommand.h"

#include "cli/CommandParser.h"
#include "cli/DriveRead.h"
#include "cli/ExitCode.h"
#include "cli/LineOptions.h"
#include "cli/OutputFile.h"
#include "model/changes/BackupChoices.h"
#include "model/series/DriveSeries.h"

namespace {

// "14.12.2026 04:55:53  отличается: 3  /…/ttyUSB0_адрес3_….csv", newest first; "не сравнена"
// in place of the count when the drive could not be read (`compared` false).
// A backup taken while the drive answered elsewhere says where; the notes say what was left
// out, each on a line of its own after the list.
QString listing(const std::vector<BackupChoice>& choices, bool compared,
                const QStringList& notes = {}) {
    // The notes are gathered first only to be moved behind the list; with no backups at all they
    // follow the single line that says so.
    QString text;
    for (const QString& note : notes)
        text += QStringLiteral("Примечание: %1.\n").arg(note);
    if (choices.empty())
        return QStringLiteral("Резервных копий этого ПЧ нет.\n") + text;
    const QString after_list = text;
    text.clear();
    for (const BackupChoice& c : choices) {
        const QString when =
            c.entry.when.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        // Three cases: uncompared gives «не сравнена» whatever differing holds; compared with
        // differing below zero means the backup itself could not be read; otherwise the count, so
        // 3 gives «отличается: 3».
        const QString differing = !compared ? QStringLiteral("не сравнена")
                                  : c.differing < 0
                                      ? QStringLiteral("не читается")
                                      : QStringLiteral("отличается: %1").arg(c.differing);
        text += QStringLiteral("%1  %2  %3").arg(when, differing, c.entry.path);
        if (c.entry.kind == BackupStore::Kind::BeforeRollback)
            text += QStringLiteral("  (перед откатом)");
        // The reason a backup could not be read is shown only for a compared list, where a
        // differing below zero carries that meaning.
        if (compared && c.differing < 0)
            text += QStringLiteral("  (%1)").arg(c.error);
        if (!c.elsewhere.isEmpty())
            text += QStringLiteral("  (снята, когда ПЧ был: %1)").arg(c.elsewhere);
        text += u'\n';
    }
    return text + after_list;
}

} // namespace

int BackupsCommand::run(const QStringList& arguments) {
    CommandParser command(
        QStringLiteral("backups [параметры линии]"),
        QStringLiteral(
            "Показывает резервные копии ПЧ, новые сверху, и сколько значений каждая\n"
            "изменила бы в ПЧ сейчас (ПЧ для этого читается; если ПЧ не отвечает, копии\n"
            "показываются без сравнения). Копия, сохранённая перед откатом, помечена\n"
            "«перед откатом». Копии находятся по самому ПЧ (его отпечатку: версии и\n"
            "счётчики), а не по порту и адресу: после смены адреса или сброса видны и\n"
            "прежние, с пометкой, где ПЧ тогда был. Откат к копии:\n"
            "qmr-cli write КОПИЯ [параметры линии]."));
    QCommandLineParser& parser = command.parser();
    LineOptions::add_options(parser);
    LineOptions line;
    if (const auto code = command.parse(arguments, 0, 0, &line))
        return *code;

    const BackupStore store;
    // std::max keeps the largest exit code that any address's failed read gave, so one silent
    // drive among several still decides the result.
    int result = ExitDone;
    for (const int address : line.addresses) {
        DriveSession session(DriveSession::Mode::Synchronous);
        // A new set of records for every address, so one drive's values never take part in the
        // next drive's comparison.
        ParamRecords records = line.series->records();
        const QString port = line.settings(address).port;
        QString text;
        if (line.addresses.size() > 1)
            text += QStringLiteral("Адрес %1:\n").arg(address);
        if (const auto failed = read_drive(line, address, session, records)) {
            // A drive that does not answer is when its backups are wanted most: listed all
            // the same, without the comparison.
            result = std::max(result, *failed);
            std::vector<BackupChoice> uncompared;
            for (BackupStore::Entry& entry : store.list(port, address, line.series->name))
                uncompared.push_back({std::move(entry), -1, {}, {}});
            text += listing(uncompared, false);
        } else {
            QStringList notes;
            const auto choices = BackupChoices::list(store, port, address, records, &notes);
            text += listing(choices, true, notes);
        }
        // Each address is printed before the next is read, and a failed print ends the command at
        // once with ExitFile.
        if (!print_out(text))
            return ExitFile;
    }
    return result;
}
