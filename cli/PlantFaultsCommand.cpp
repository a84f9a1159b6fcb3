/*
 * Prints the fault journal of every drive listed in a plant inventory, either as text or as one
 * JSON document. run loads the inventory and chooses the snapshot folder. It then walks each
 * line's drives in order. A drive whose catalog series has no history description gets only a
 * note. For every other drive, unless --no-drives is set, the code reads the drive live over a
 * synchronous DriveSession and merges that reading with the snapshots through
 * PlantJournal::journal. In JSON mode each drive's arrays are gathered into four plant-wide
 * arrays, and the faults are sorted by first_seen before printing.
 */
#include "PlantFaultsCommand.h"

#include "cli/ExitCode.h"
#include "cli/OutputFile.h"
#include "model/line/DriveSession.h"
#include "model/plant/PlantBackup.h"
#include "model/plant/PlantJournal.h"
#include "model/plant/PlantSnapshot.h"
#include "model/series/SeriesCatalog.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

// Usage text and the three options; run accepts exactly one positional argument, the inventory
// path.
std::unique_ptr<CommandParser> PlantFaultsCommand::parser() {
    auto command = std::make_unique<CommandParser>(
        QStringLiteral("plant faults ИНВЕНТАРЬ [-s ПАПКА] [--no-drives] [--json]"),
        QStringLiteral(
            "Журнал ошибок каждого ПЧ установки, новые сверху: из всех снимков установки и,\n"
            "если ПЧ отвечает, из самого ПЧ, с тем, когда каждая ошибка замечена впервые, и\n"
            "счётчиками в каждом снимке. Если время включения пошло назад (заменена плата\n"
            "управления), начинается новая история. Код 0 — прочитаны все ПЧ, 3 — не все\n"
            "(их журнал — из снимков)."));
    command->parser().addOptions({
        {{QStringLiteral("s"), QStringLiteral("snapshots")},
         QStringLiteral("Папка снимков (по умолчанию snapshots рядом с файлом ИНВЕНТАРЬ)."),
         QStringLiteral("ПАПКА")},
        {QStringLiteral("no-drives"), QStringLiteral("Не опрашивать ПЧ: только снимки.")},
        {QStringLiteral("json"),
         QStringLiteral("Вывести в JSON (схема series/faults.schema.json).")},
    });
    return command;
}

int PlantFaultsCommand::run(const QStringList& arguments) {
    const auto command = parser();
    // A returned code means parsing ended without a run (bad arguments or help), and that code is
    // the exit status.
    if (const auto code = command->parse(arguments, 1, 1))
        return *code;
    const QString path = command->positional().at(0);
    PlantInventoryLoad load = read_plant_inventory(path, known_drive_series());
    // Every inventory error is printed before giving up, so nothing is read from a partly valid
    // inventory.
    if (!load.ok()) {
        for (const QString& error : load.errors)
            print_error(error);
        return ExitFile;
    }
    const QCommandLineParser& p = command->parser();
    const QString root = p.isSet(QStringLiteral("snapshots"))
                             ? p.value(QStringLiteral("snapshots"))
                             : default_snapshots_dir(QFileInfo(path).absoluteFilePath());
    const bool ask = !p.isSet(QStringLiteral("no-drives"));
    const bool json = p.isSet(QStringLiteral("json"));
    // The catalog is scanned once here and searched again for each drive.
    const QList<SeriesCatalog::Entry> catalog = SeriesCatalog::scan();

    int result = ExitDone;
    QString text;
    QJsonArray faults, histories, totals, drives;
    for (const PlantLine& line : load.inventory->lines) {
        for (const PlantDrive& drive : line.drives) {
            const auto series = SeriesCatalog::find(catalog, drive.series);
            // A drive whose series is unknown or has no history description is skipped. Its note
            // goes only into the text output, so in JSON mode the drive is simply absent.
            if (!series || !series->history) {
                text += QStringLiteral("%1: серия %2 не описывает журнал ошибок\n\n")
                            .arg(drive.tag, drive.series);
                continue;
            }
            std::optional<HistorySnapshot> now;
            QString error;
            if (ask) {
                // The code reads error right after open and now right after readHistory, so it
                // relies on Synchronous mode having run each callback before the call returns.
                DriveSession session(DriveSession::Mode::Synchronous);
                session.use_registers(series->registers);
                session.open(line.settings(drive.address), nullptr, [&](JobResult r) {
                    if (!r.done())
                        error = r.error;
                });
                // History is read only when the open succeeded; otherwise error already holds the
                // open failure.
                if (error.isEmpty())
                    session.readHistory(*series, nullptr, [&](HistoryResult r) {
                        if (r.done())
                            now = std::move(r.snapshot);
                        else
                            error = r.error;
                    });
                // A drive that did not answer still gets a journal, built from snapshots alone
                // with now empty, but the plant's exit code becomes ExitLine.
                if (!error.isEmpty())
                    result = ExitLine;
            }
            DriveJournal journal =
                PlantJournal::journal(*series->history, root, drive, std::move(now));
            // The error is kept on the journal so the output can show why no live reading is
            // included.
            journal.error = error;
            if (!json) {
                text += JournalText::text(*series->history, journal);
                // The time since the last fault, if any, follows the drive's journal as an
                // indented line.
                if (const QString since = JournalText::since_last_text(*series->history, journal);
                    !since.isEmpty())
                    text += QStringLiteral("  %1\n").arg(since);
                text += u'\n';
                continue;
            }
            // One document for the plant, its drives possibly of several series.
            const QJsonObject one = JournalText::json(series->name, *series->history, {journal});
            // The four keys start with distinct letters, so the first character alone picks the
            // target array. Each one-drive document is split and appended to the plant-wide
            // arrays.
            for (const char* key : {"faults", "histories", "totals", "drives"}) {
                QJsonArray& to = *key == 'f' ? faults : *key == 'h' ? histories
                                 : *key == 't' ? totals : drives;
                for (const QJsonValue& v : one.value(QLatin1String(key)).toArray())
                    to.append(v);
            }
        }
    }
    if (json) {
        // Newest first over the whole plant.
        std::vector<QJsonValue> sorted(faults.begin(), faults.end());
        std::stable_sort(sorted.begin(), sorted.end(), [](const QJsonValue& a, const QJsonValue& b) {
            return a[QLatin1String("first_seen")].toString() > b[QLatin1String("first_seen")].toString();
        });
        QJsonArray ordered;
        for (const QJsonValue& v : sorted)
            ordered.append(v);
        // The top-level "series" key carries the inventory's title, because one plant may mix
        // several series.
        const QJsonObject doc{{"series", load.inventory->title},
                              {"faults", ordered},
                              {"histories", histories},
                              {"totals", totals},
                              {"drives", drives}};
        // A failed write of the output returns ExitFile, replacing ExitLine.
        if (!print_out(QJsonDocument(doc).toJson(QJsonDocument::Indented)))
            return ExitFile;
    } else if (!print_out(text)) {
        return ExitFile;
    }
    return result;
}
