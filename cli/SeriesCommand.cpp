/*
 * Lists the drive series the tool loads, or checks a single series file, depending on the first
 * positional argument. list walks SeriesCatalog::scan and prints one tab-separated line per entry,
 * showing the first error for a file that failed to load. check loads one file with SeriesLoader
 * and prints either a summary or every error.
 */
#include "SeriesCommand.h"

#include "cli/CommandParser.h"
#include "cli/ExitCode.h"
#include "cli/OutputFile.h"
#include "model/series/SeriesCatalog.h"
#include "model/series/SeriesLoader.h"

#include <QDir>

int SeriesCommand::run(const QStringList& arguments) {
    CommandParser command(
        QStringLiteral("series list\n"
                       "               qmr-cli series check ФАЙЛ"),
        QStringLiteral("Серии ПЧ, которые знает программа: list — имя, версия файла, файл и\n"
                       "число параметров; свои файлы лежат в %1 и заменяют поставляемые с тем\n"
                       "же именем; код 5, если какой-то файл не загрузился (он в списке с\n"
                       "причиной). check — проверить файл серии: код 0, если он годен, иначе 5 и\n"
                       "все ошибки в виде ФАЙЛ:СТРОКА: текст.")
            .arg(QDir::toNativeSeparators(SeriesCatalog::user_dir())));
    // Allows one or two positional arguments; which combinations are valid is decided below.
    if (const auto code = command.parse(arguments, 1, 2))
        return *code;
    const QStringList args = command.positional();
    const QString what = args.first();
    if (what == u"list" && args.size() == 1) {
        QString text;
        bool failed = false;
        for (const SeriesCatalog::Entry& e : SeriesCatalog::scan()) {
            // Once one entry has failed, failed stays true for the rest of the list.
            failed = failed || !e.series;
            const QString file = QDir::toNativeSeparators(e.file);
            if (e.series)
                text += QStringLiteral("%1\tверсия %2\t%3\tпараметров %4%5\n")
                            .arg(e.name)
                            .arg(e.series->revision)
                            .arg(file)
                            .arg(e.series->params.size())
                            .arg(e.users ? QStringLiteral("\tсвой файл") : QString());
            else
                text += QStringLiteral("%1\tне загружен\t%2\t%3\n")
                            .arg(e.name, file, e.errors.value(0));
        }
        // A file that did not load is the engineer's to mend: the list says which, the code
        // that something is wrong.
        return print_out(text) && !failed ? int(ExitDone) : int(ExitFile);
    }
    if (what == u"check" && args.size() == 2) {
        const SeriesLoader::Result r = SeriesLoader::load_file(args.at(1));
        if (r.series) {
            print_out(QStringLiteral("%1: серия %2, версия %3, параметров %4 — файл годен\n")
                          .arg(args.at(1), r.series->name)
                          .arg(r.series->revision)
                          .arg(r.series->params.size()));
            return ExitDone;
        }
        for (const QString& error : r.errors)
            print_error(error);
        return ExitFile;
    }
    // Reached for any other word and for a wrong count, such as list with a file or check without
    // one.
    return usage_error(QStringLiteral("ожидается series list или series check ФАЙЛ"));
}
