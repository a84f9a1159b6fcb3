#include "BackupsCommand.h"

#include "cli/CommandParser.h"
#include "cli/DriveRead.h"
#include "cli/ExitCode.h"
#include "cli/LineOptions.h"
#include "cli/OutputFile.h"
#include "model/BackupChoices.h"

namespace {

// "14.12.2026 04:55:53  отличается: 3  /…/ttyUSB0_адрес3_….csv", newest first.
QString listing(const std::vector<BackupChoice>& choices) {
    if (choices.empty())
        return QStringLiteral("Резервных копий этого ПЧ нет.\n");
    QString text;
    for (const BackupChoice& c : choices) {
        const QString when =
            c.entry.when.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        const QString differing = c.differing < 0
                                      ? QStringLiteral("не читается")
                                      : QStringLiteral("отличается: %1").arg(c.differing);
        text += QStringLiteral("%1  %2  %3").arg(when, differing, c.entry.path);
        if (c.entry.kind == BackupStore::Kind::BeforeRollback)
            text += QStringLiteral("  (перед откатом)");
        if (c.differing < 0)
            text += QStringLiteral("  (%1)").arg(c.error);
        text += u'\n';
    }
    return text;
}

} // namespace

int BackupsCommand::run(const QStringList& arguments) {
    CommandParser command(
        QStringLiteral("backups [параметры линии]"),
        QStringLiteral("Показывает резервные копии ПЧ, новые сверху, и сколько значений каждая\n"
                       "изменила бы в ПЧ сейчас (ПЧ для этого читается). Копия, сохранённая\n"
                       "перед откатом, помечена «перед откатом». Откат к копии:\n"
                       "qmr-cli write КОПИЯ [параметры линии]."));
    QCommandLineParser& parser = command.parser();
    LineOptions::add_options(parser);
    LineOptions line;
    if (const auto code = command.parse(arguments, 0, 0, &line))
        return *code;

    const BackupStore store;
    int result = ExitDone;
    for (const int address : line.addresses) {
        DriveSession session(DriveSession::Mode::Synchronous);
        ParamRecords records = line.series->records();
        if (const auto failed = read_drive(line, address, session, records)) {
            result = std::max(result, *failed);
            continue;
        }
        QString text;
        if (line.addresses.size() > 1)
            text += QStringLiteral("Адрес %1:\n").arg(address);
        text += listing(BackupChoices::list(store, line.settings(address).port, address, records));
        if (!print_out(text))
            return ExitFile;
    }
    return result;
}
