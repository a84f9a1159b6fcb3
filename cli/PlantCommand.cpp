#include "PlantCommand.h"

#include "cli/CommandParser.h"
#include "cli/ExitCode.h"
#include "cli/PlantProgress.h"
#include "cli/StopSignal.h"
#include "model/ParamSet.h"
#include "model/PlantBackup.h"
#include "model/PlantInventory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace {

// The drive series qmr-cli knows.
QStringList known_series() {
    return {QStringLiteral("QMR")};
}

std::optional<DriveSetTemplate> set_for(const QString& series) {
    if (series.compare(QStringLiteral("QMR"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return DriveSetTemplate{qmr_param_set(), qmr_code_list()};
}

// The inventory, or its errors printed and nothing.
std::optional<PlantInventory> load_inventory(const QString& path) {
    PlantInventoryLoad load = read_plant_inventory(path, known_series());
    if (!load.ok()) {
        for (const QString& error : load.errors)
            print_error(error);
        return std::nullopt;
    }
    return std::move(*load.inventory);
}

std::unique_ptr<CommandParser> backup_parser() {
    auto command = std::make_unique<CommandParser>(
        QStringLiteral("plant backup ИНВЕНТАРЬ [-o ПАПКА]"),
        QStringLiteral(
            "Читает все ПЧ установки, перечисленные в файле ИНВЕНТАРЬ (plant.json), в новый\n"
            "снимок ПАПКА/ГГГГ-ММ-ДДTчч-мм-сс/: файл конфигурации на каждый ПЧ (по его\n"
            "имени) и summary.csv — результат каждого ПЧ, параметры, изменённые с прошлого\n"
            "снимка, и отличия от эталона. Линии опрашиваются одновременно, ПЧ одной линии —\n"
            "по очереди. Ctrl+C останавливает все линии после запроса в пути; прочитанное\n"
            "остаётся в снимке. По умолчанию ПАПКА — snapshots рядом с файлом ИНВЕНТАРЬ.\n"
            "Код 0 — прочитаны все ПЧ, 3 — не все (перечислены с причиной)."));
    command->parser().addOptions({
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("Папка снимков (по умолчанию snapshots рядом с файлом ИНВЕНТАРЬ)."),
         QStringLiteral("ПАПКА")},
    });
    return command;
}

int backup(const QStringList& arguments) {
    const auto command = backup_parser();
    if (const auto code = command->parse(arguments, 1, 1))
        return *code;
    const QString path = command->positional().first();
    const auto inventory = load_inventory(path);
    if (!inventory)
        return ExitFile;
    const QString inventory_dir = QFileInfo(path).absolutePath();
    QString root = command->parser().value(QStringLiteral("output"));
    if (root.isEmpty())
        root = QDir(inventory_dir).filePath(QStringLiteral("snapshots"));

    PlantBackup run(*inventory, inventory_dir, root, set_for);
    QStringList names;
    std::vector<int> totals;
    for (const PlantLine& line : inventory->lines) {
        names << line.name;
        totals.push_back(int(line.drives.size()));
    }
    PlantProgress progress(QStringLiteral("Резервное копирование: %1 ПЧ на %2 линиях")
                               .arg(inventory->drive_count())
                               .arg(inventory->lines.size()),
                           names, totals);
    QObject::connect(&run, &PlantBackup::line_progress, &run,
                     [&](int line, int done, int) { progress.line_done(line, done); });
    std::optional<PlantBackupResult> result;
    QObject::connect(&run, &PlantBackup::finished, &run, [&](const PlantBackupResult& r) {
        result = r;
        QCoreApplication::exit();
    });
    const StopSignal stop([&run] {
        print_error(QStringLiteral("остановка: линии завершают запрос в пути…"));
        run.stop();
    });
    if (!run.start()) {
        print_error(run.error());
        return ExitFile;
    }
    if (!result)
        QCoreApplication::exec();

    int read = 0;
    for (const PlantDriveResult& drive : result->drives) {
        if (drive.state == PlantDriveResult::State::Read) {
            ++read;
            continue;
        }
        print_error(QStringLiteral("ПЧ «%1» (линия %2, адрес %3): %4")
                        .arg(drive.tag, drive.line)
                        .arg(drive.address)
                        .arg(drive.reason));
    }
    if (!result->error.isEmpty()) {
        print_error(QStringLiteral("снимок не завершён: ") + result->error);
        return ExitFile;
    }
    std::printf("%s\n", qPrintable(QStringLiteral("Снимок: %1 (прочитано ПЧ: %2 из %3%4)")
                                       .arg(result->snapshot)
                                       .arg(read)
                                       .arg(result->drives.size())
                                       .arg(result->stopped ? QStringLiteral(", остановлен")
                                                            : QString())));
    return result->all_read() ? ExitDone : ExitLine;
}

std::unique_ptr<CommandParser> diff_parser() {
    return std::make_unique<CommandParser>(
        QStringLiteral("plant diff ИНВЕНТАРЬ СНИМОК [СНИМОК2]"),
        QStringLiteral(
            "Сравнивает каждый ПЧ установки в папке СНИМОК со СНИМКОМ2 или, без него, с\n"
            "эталонным файлом из инвентаря. Параметры только для чтения и перечисленные в\n"
            "ignore у ПЧ не сравниваются. ПЧ без файла в снимке или без эталона\n"
            "перечисляются как не сравнённые. Код 0 — все ПЧ сравнены и отличий нет,\n"
            "1 — есть отличия или не все ПЧ сравнены."));
}

// The drive's file in a snapshot folder, or its reference; nothing, with the reason in *why,
// when there is none to compare with.
std::optional<ConfigValues> side(const QString& file, QString* why) {
    if (!QFileInfo(file).isFile()) {
        *why = QStringLiteral("нет файла %1").arg(file);
        return std::nullopt;
    }
    return read_config_values(file, why);
}

int diff(const QStringList& arguments) {
    const auto command = diff_parser();
    if (const auto code = command->parse(arguments, 2, 3))
        return *code;
    const QStringList files = command->positional();
    const auto inventory = load_inventory(files[0]);
    if (!inventory)
        return ExitFile;
    for (const QString& folder : files.mid(1))
        if (!QFileInfo(folder).isDir()) {
            print_error(QStringLiteral("%1: это не папка снимка").arg(folder));
            return ExitFile;
        }
    const QString inventory_dir = QFileInfo(files[0]).absolutePath();
    const QLocale russian(QLocale::Russian, QLocale::Russia);

    int differing = 0, left_out = 0;
    QString out;
    for (const PlantLine& line : inventory->lines) {
        for (const PlantDrive& drive : line.drives) {
            const QString name = QStringLiteral("%1 (%2, адрес %3)")
                                     .arg(drive.tag, line.name)
                                     .arg(drive.address);
            const QString file = drive.tag + QStringLiteral(".csv");
            QString why;
            const auto set = set_for(drive.series);
            std::optional<ConfigValues> left, right;
            if (!set)
                why = QStringLiteral("серия %1 не найдена").arg(drive.series);
            else if ((left = side(QDir(files[1]).filePath(file), &why))) {
                if (files.size() > 2)
                    right = side(QDir(files[2]).filePath(file), &why);
                else if (drive.reference.isEmpty())
                    why = QStringLiteral("нет эталона");
                else
                    right = side(QDir(inventory_dir).filePath(drive.reference), &why);
            }
            if (!right) {
                ++left_out;
                out += QStringLiteral("%1: не сравнён: %2\n").arg(name, why);
                continue;
            }
            const auto changes = compare_values(set->records, *left, *right, drive.ignore);
            if (changes.empty())
                continue;
            ++differing;
            out += name + QStringLiteral(":\n");
            const auto text = [&](const QString& code, const std::optional<quint16>& raw) {
                return raw ? format_slot(set->records.at(code), *raw, russian)
                           : QStringLiteral("нет в файле");
            };
            for (const ValueChange& change : changes)
                out += QStringLiteral("  %1 %2: %3 → %4\n")
                           .arg(change.code, qmr_description(change.code),
                                text(change.code, change.left), text(change.code, change.right));
        }
    }
    out += QStringLiteral("Отличаются ПЧ: %1 из %2").arg(differing).arg(inventory->drive_count());
    if (left_out > 0)
        out += QStringLiteral("; не сравнены: %1").arg(left_out);
    std::printf("%s\n", qPrintable(out));
    return differing == 0 && left_out == 0 ? ExitDone : ExitDiffers;
}

struct Subcommand {
    const char* name;
    const char* summary;
    int (*run)(const QStringList& arguments);
    std::unique_ptr<CommandParser> (*parser)();
};

constexpr Subcommand subcommands[] = {
    {"backup", "все ПЧ установки в новый снимок", backup, backup_parser},
    {"diff", "сравнить снимок с другим снимком или с эталонами", diff, diff_parser},
};

QString overview() {
    QString text = QStringLiteral("Использование: qmr-cli plant КОМАНДА ИНВЕНТАРЬ …\n\n"
                                  "Все ПЧ установки по файлу инвентаря (plant.json).\n\n"
                                  "Команды:\n");
    for (const Subcommand& sub : subcommands)
        text += QStringLiteral("  %1%2\n").arg(QLatin1String(sub.name), -10).arg(
            QString::fromUtf8(sub.summary));
    return text + QStringLiteral("\nСправка по команде: qmr-cli plant КОМАНДА --help.\n");
}

} // namespace

int PlantCommand::run(const QStringList& arguments) {
    const QString name = arguments.value(1);
    for (const Subcommand& sub : subcommands)
        if (name == QLatin1String(sub.name))
        {
            // The subcommand's messages name it whole: "см. qmr-cli plant backup --help".
            QStringList rest = arguments.mid(1);
            rest.first() = QStringLiteral("plant ") + name;
            return sub.run(rest);
        }
    if (name == u"--help-part") {
        for (const Subcommand& sub : subcommands)
            std::fputs(qPrintable(sub.parser()->help_part(QStringLiteral("plant ") +
                                                         QLatin1String(sub.name))),
                       stdout);
        return ExitDone;
    }
    if (name == u"--help" || name == u"-h") {
        std::fputs(qPrintable(overview()), stdout);
        return ExitDone;
    }
    if (name.isEmpty()) {
        std::fputs(qPrintable(overview()), stderr);
        return ExitUsage;
    }
    return usage_error(
        QStringLiteral("неизвестная команда «plant %1»; см. qmr-cli plant --help").arg(name));
}
