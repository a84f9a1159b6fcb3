/*
 * Implements "qmr-cli plant". run() picks a subcommand from the subcommands table by its first
 * word and hands it the rest, so backup, diff, report, restore, scan and serve each parse their
 * own options. backup, diff, report and restore start by loading the plant inventory, while scan
 * writes a new one. backup and scan drive an asynchronous job through the Qt event loop, with
 * progress rows and a Ctrl+C handler; restore runs one synchronous write session; diff and report
 * only read snapshot files. Each parser comes from its own factory function, so --help-part can
 * print every subcommand's help without running it.
 */
#include "PlantCommand.h"

#include "cli/CliQuestions.h"
#include "cli/CommandParser.h"
#include "cli/ExitCode.h"
#include "cli/PlantProgress.h"
#include "cli/ServeCommand.h"
#include "cli/StopSignal.h"
#include "cli/WriteCommand.h"
#include "model/line/ParamExchange.h"
#include "model/line/ParamSet.h"
#include "model/plant/PlantBackup.h"
#include "model/plant/PlantInventory.h"
#include "model/plant/PlantReport.h"
#include "model/plant/PlantRestore.h"
#include "model/plant/PlantScan.h"
#include "model/base/AtomicSave.h"
#include "modbus/PortAddress.h"
#include "report/PlantReportPdf.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace {

// The inventory, or its errors printed and nothing.
std::optional<PlantInventory> load_inventory(const QString& path) {
    // The reader receives the list of known series names. On failure, every error it collected is
    // printed, one per line, and nothing is returned.
    PlantInventoryLoad load = read_plant_inventory(path, known_drive_series());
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
    // Exactly one positional argument: the inventory file.
    if (const auto code = command->parse(arguments, 1, 1))
        return *code;
    const QString path = command->positional().first();
    const auto inventory = load_inventory(path);
    if (!inventory)
        return ExitFile;
    // inventory_dir is the absolute folder of the inventory, passed to PlantBackup with the
    // snapshot root. The root falls back to default_snapshots_dir(path) when -o is absent or
    // empty.
    const QString inventory_dir = QFileInfo(path).absolutePath();
    QString root = command->parser().value(QStringLiteral("output"));
    if (root.isEmpty())
        root = default_snapshots_dir(path);

    PlantBackup run(*inventory, inventory_dir, root, drive_set_for);
    QStringList names;
    std::vector<int> totals;
    // One progress row per line, in inventory order, each with the number of drives on that line
    // as its total.
    for (const PlantLine& line : inventory->lines) {
        names << line.name;
        totals.push_back(int(line.drives.size()));
    }
    PlantProgress progress(QStringLiteral("Резервное копирование: %1 ПЧ на %2 линиях")
                               .arg(inventory->drive_count())
                               .arg(inventory->lines.size()),
                           QStringLiteral("ПЧ"), names, totals);
    // The connections use &run as their context. Their lambdas capture locals by reference, which
    // stay valid because run, progress and result all live until this function returns.
    QObject::connect(&run, &PlantBackup::line_progress, &run, [&](int line, int done, int total) {
        progress.line_done(line, done, total);
    });
    std::optional<PlantBackupResult> result;
    QObject::connect(&run, &PlantBackup::finished, &run, [&](const PlantBackupResult& r) {
        result = r;
        QCoreApplication::exit();
    });
    // While in scope, StopSignal runs this lambda on Ctrl+C. run.stop() lets each line finish its
    // request in progress, as the message says.
    const StopSignal stop([&run] {
        print_error(QStringLiteral("остановка: линии завершают запрос в пути…"));
        run.stop();
    });
    if (!run.start()) {
        print_error(run.error());
        return ExitFile;
    }
    // finished may already have fired inside start(). The event loop is entered only when it has
    // not, because QCoreApplication::exit() does nothing while no loop is running, and a later
    // exec() would then never return.
    if (!result)
        QCoreApplication::exec();

    int read = 0;
    // Every drive not in the Read state is listed with its reason, even when the snapshot as a
    // whole failed below, so the engineer sees what was left unread.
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
    // A snapshot-level error outranks the per-drive outcome: ExitFile, and no summary line on
    // standard output.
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
    // The exit code follows all_read() alone; the ", остановлен" note changes only the printed
    // line.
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
    // A missing file is reported by its own path, so a drive absent from a snapshot shows "нет
    // файла …" rather than a read error.
    if (!QFileInfo(file).isFile()) {
        *why = QStringLiteral("нет файла %1").arg(file);
        return std::nullopt;
    }
    return read_config_values(file, why);
}

int diff(const QStringList& arguments) {
    const auto command = diff_parser();
    // Two or three positional arguments: the inventory, a snapshot folder and optionally a second
    // snapshot folder.
    if (const auto code = command->parse(arguments, 2, 3))
        return *code;
    const QStringList files = command->positional();
    const auto inventory = load_inventory(files[0]);
    if (!inventory)
        return ExitFile;
    // Only the snapshot folders are checked up front; the files inside them are checked per drive
    // below.
    for (const QString& folder : files.mid(1))
        if (!QFileInfo(folder).isDir()) {
            print_error(QStringLiteral("%1: это не папка снимка").arg(folder));
            return ExitFile;
        }
    const QString inventory_dir = QFileInfo(files[0]).absolutePath();
    // Values are formatted for a Russian locale, the same one the report command passes to
    // make_plant_report.
    const QLocale russian(QLocale::Russian, QLocale::Russia);

    int differing = 0, left_out = 0;
    QString out;
    for (const PlantLine& line : inventory->lines) {
        for (const PlantDrive& drive : line.drives) {
            const QString name = QStringLiteral("%1 (%2, адрес %3)")
                                     .arg(drive.tag, line.name)
                                     .arg(drive.address);
            // A drive's file in a snapshot is its tag plus ".csv", so a drive tagged "pump1" is
            // looked for as "СНИМОК/pump1.csv".
            const QString file = drive.tag + QStringLiteral(".csv");
            QString why;
            const auto set = drive_set_for(drive.series);
            std::optional<ConfigValues> left, right;
            // Each step runs only when the one before succeeded, and why keeps the reason of the
            // step that failed: no series, no left file, no second file, no reference, or an
            // unreadable one. right is set only at the end of this chain, so the single !right
            // check below catches every failure.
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
            // compare_values gets the series' records and the drive's ignore list. An empty result
            // means the two sides match, and such a drive prints nothing.
            const auto changes = compare_values(set->records, *left, *right, drive.ignore);
            if (changes.empty())
                continue;
            ++differing;
            out += name + QStringLiteral(":\n");
            // A side that lacks a parameter present on the other shows "нет в файле" in place of a
            // formatted value.
            const auto text = [&](const QString& code, const std::optional<quint16>& raw) {
                return raw ? format_slot(set->records.at(code), *raw, russian)
                           : QStringLiteral("нет в файле");
            };
            // Each change becomes one indented line: the code, its description, the left value, an
            // arrow, then the right value.
            for (const ValueChange& change : changes)
                out += QStringLiteral("  %1 %2: %3 → %4\n")
                           .arg(change.code, qmr_description(change.code),
                                text(change.code, change.left), text(change.code, change.right));
        }
    }
    // All output is gathered in `out` and printed once after the last drive, with the totals last,
    // for example "Отличаются ПЧ: 2 из 10; не сравнены: 1".
    out += QStringLiteral("Отличаются ПЧ: %1 из %2").arg(differing).arg(inventory->drive_count());
    if (left_out > 0)
        out += QStringLiteral("; не сравнены: %1").arg(left_out);
    std::printf("%s\n", qPrintable(out));
    // Uncompared drives count against success as well, so a snapshot missing one drive's file ends
    // with ExitDiffers even when nothing differs.
    return differing == 0 && left_out == 0 ? ExitDone : ExitDiffers;
}

std::unique_ptr<CommandParser> report_parser() {
    auto command = std::make_unique<CommandParser>(
        QStringLiteral("plant report ИНВЕНТАРЬ СНИМОК -o ФАЙЛ.pdf"),
        QStringLiteral(
            "Записывает отчёт по снимку установки в PDF (A4): сводку по всем ПЧ (имя, линия,\n"
            "адрес, серия, результат, изменения), затем по каждому ПЧ параметры, изменённые\n"
            "с прошлого снимка и отличающиеся от эталона, со значениями. Параметры только для\n"
            "чтения и перечисленные в ignore у ПЧ не сравниваются. Код 0 — отчёт записан,\n"
            "5 — снимок не читается или отчёт не записан."));
    command->parser().addOption({{QStringLiteral("o"), QStringLiteral("output")},
                                 QStringLiteral("Записать отчёт в ФАЙЛ (целиком или никак)."),
                                 QStringLiteral("ФАЙЛ")});
    return command;
}

int report(const QStringList& arguments) {
    const auto command = report_parser();
    // Exactly two positional arguments, the inventory and the snapshot. The parser does not
    // require -o, so its absence is caught just below as a usage error.
    if (const auto code = command->parse(arguments, 2, 2))
        return *code;
    const QString output = command->parser().value(QStringLiteral("output"));
    if (output.isEmpty())
        return usage_error(QStringLiteral("укажите файл отчёта: -o ФАЙЛ.pdf"));
    const QStringList files = command->positional();
    const auto inventory = load_inventory(files[0]);
    if (!inventory)
        return ExitFile;
    QString error;
    // The inventory is given by its absolute path. make_plant_report returns nothing and fills
    // error when the snapshot cannot be read.
    const auto made = make_plant_report(*inventory, QFileInfo(files[0]).absoluteFilePath(),
                                        files[1], drive_set_for,
                                        QLocale(QLocale::Russian, QLocale::Russia), &error);
    if (!made) {
        print_error(QStringLiteral("%1: снимок не читается: %2").arg(files[1], error));
        return ExitFile;
    }
    const PlantReportPdf pdf(*made);
    // save returns the failure text, or an empty string on success; the page count printed
    // afterwards comes from the same pdf object.
    if (const QString failed = pdf.save(output); !failed.isEmpty()) {
        print_error(QStringLiteral("Ошибка записи файла %1: %2").arg(output, failed));
        return ExitFile;
    }
    std::printf("%s\n", qPrintable(QStringLiteral("Отчёт: %1 (страниц: %2)")
                                       .arg(output)
                                       .arg(pdf.page_count())));
    return ExitDone;
}

std::unique_ptr<CommandParser> restore_parser() {
    auto command = std::make_unique<CommandParser>(
        QStringLiteral("plant restore ИНВЕНТАРЬ СНИМОК --tag ПЧ [--replacement] [--no-backup]"),
        QStringLiteral(
            "Записывает в ПЧ его файл из папки СНИМОК так же, как write: перед записью —\n"
            "резервная копия (в папке резервных копий под именем ПЧ), проверка нового адреса,\n"
            "PD00..PD02 последними, затем все параметры читаются обратно и сверяются.\n"
            "ПЧ ищется на своей линии по адресу из инвентаря. --replacement: ПЧ заменён новым с\n"
            "заводскими настройками (9600 бит/с, 8N1, адрес 1); он ищется там, а запись\n"
            "переводит его туда, где ПЧ указан в инвентаре. В конце ПЧ должен отвечать там,\n"
            "где указан в инвентаре; иначе код 3. Остальные коды — как у write."));
    command->parser().addOptions({
        {QStringLiteral("tag"), QStringLiteral("Имя ПЧ в инвентаре."), QStringLiteral("ПЧ")},
        {QStringLiteral("replacement"),
         QStringLiteral("ПЧ заменён новым с заводскими настройками: искать его по адресу 1,\n"
                        "9600 бит/с, 8N1.")},
        {QStringLiteral("no-backup"),
         QStringLiteral("Не сохранять резервную копию параметров ПЧ перед записью.")},
    });
    return command;
}

int restore(const QStringList& arguments) {
    const auto command = restore_parser();
    // Exactly the inventory and the snapshot folder. The drive is chosen by --tag, which the
    // parser does not require, hence the check below.
    if (const auto code = command->parse(arguments, 2, 2))
        return *code;
    const QCommandLineParser& parser = command->parser();
    const QString tag = parser.value(QStringLiteral("tag"));
    if (tag.isEmpty())
        return usage_error(QStringLiteral("не указан ПЧ: --tag ПЧ"));
    const QStringList files = command->positional();
    const auto inventory = load_inventory(files[0]);
    if (!inventory)
        return ExitFile;
    if (!QFileInfo(files[1]).isDir()) {
        print_error(QStringLiteral("%1: это не папка снимка").arg(files[1]));
        return ExitFile;
    }
    QString error;
    // The plan holds where the drive is looked for (find_at), where the inventory lists it
    // (listed), the file to write and the series' parameter set; failing to make one leaves the
    // reason in error.
    const auto plan = PlantRestore::plan(*inventory, files[1], tag,
                                         parser.isSet(QStringLiteral("replacement")),
                                         drive_set_for, &error);
    if (!plan) {
        print_error(error);
        return ExitFile;
    }
    // address is the unit the drive is searched at, which with --replacement may differ from the
    // inventory's. It labels every message below.
    const int address = plan->find_at.unit;
    // Behind a gateway only the address is printed. On a serial line the speed and format follow,
    // so 9600 baud, no parity and one stop bit read "…по адресу 1, 9600 бит/с, 8N1".
    if (parser.isSet(QStringLiteral("replacement")))
        print_error(QStringLiteral("ПЧ «%1»: новый ПЧ ищется по адресу %2%3")
                        .arg(tag)
                        .arg(plan->find_at.unit)
                        .arg(plan->gateway ? QString()
                                           : QStringLiteral(", %1 бит/с, 8%2%3")
                                                 .arg(plan->find_at.baud)
                                                 .arg(QChar::fromLatin1(
                                                     parity_letter(plan->find_at.parity)))
                                                 .arg(plan->find_at.stop_bit_count())));
    DriveSession session(DriveSession::Mode::Synchronous);
    CliQuestions questions(address, int(plan->set.records.size()));
    ChangeFlow::Options options;
    // A backup is taken before writing unless --no-backup is given.
    options.backup = !parser.isSet(QStringLiteral("no-backup"));
    std::optional<PlantRestore::Result> result;
    // result is dereferenced right after start(), so the code relies on the synchronous session
    // finishing the whole restore and calling back before start() returns.
    PlantRestore::start(session, *plan, questions, nullptr, options,
                        [&](PlantRestore::Result r) { result = std::move(r); });
    if (!result->change.imported.isEmpty())
        print_error(QStringLiteral("адрес %1: %2").arg(address).arg(result->change.imported));
    // AddressTaken is handled before WriteCommand::report and ends with ExitRefused.
    if (result->change.end == ChangeEnd::AddressTaken) {
        // The inventory's address is another drive's: nothing was sent.
        print_error(QStringLiteral("адрес %1: %2 Ничего не записано.").arg(address).arg(result->change.error));
        return ExitRefused;
    }
    // WriteCommand::report prints the outcome as the write command does. Only ExitDone and
    // ExitDiffers go on to the location check; any other code ends the restore unchanged.
    const int code = WriteCommand::report(result->change, address);
    if (code != ExitDone && code != ExitDiffers)
        return code;
    const LineSettings& listed = plan->listed;
    // A fully written drive still ends with ExitLine when it does not answer at the inventory's
    // settings afterwards.
    if (!result->answers_where_listed) {
        print_error(QStringLiteral("ПЧ «%1» не отвечает там, где указан в инвентаре (%2)")
                        .arg(tag, line_in_use_text(listed)));
        return ExitLine;
    }
    std::printf("%s\n", qPrintable(QStringLiteral("ПЧ «%1» восстановлен из %2 и отвечает: %3")
                                       .arg(tag, QDir::toNativeSeparators(plan->file),
                                            line_in_use_text(listed))));
    // The write's code is returned, so a restore ending with ExitDiffers keeps that code even
    // after the success line.
    return code;
}

std::unique_ptr<CommandParser> scan_parser() {
    auto command = std::make_unique<CommandParser>(
        QStringLiteral("plant scan --port ПОРТ [--port ПОРТ2 …] -o ИНВЕНТАРЬ"),
        QStringLiteral(
            "Ищет ПЧ на всех указанных линиях одновременно и записывает черновик инвентаря\n"
            "установки: на последовательной линии — все скорости и форматы по адресу 1, затем\n"
            "все адреса там, где кто-то ответил, а если не ответил никто — полный поиск (все\n"
            "скорости, форматы и адреса; может длиться долго); через шлюз — все адреса.\n"
            "ПЧ получают имена вида line1-addr3: переименуйте их в файле. Существующий файл\n"
            "не заменяется. Код 0 — записан, 3 — линия недоступна."));
    command->parser().addOptions({
        {QStringLiteral("port"),
         QStringLiteral("Последовательный порт или шлюз (tcp://HOST[:502], rtu+tcp://HOST:PORT);\n"
                        "можно указать несколько раз."),
         QStringLiteral("ПОРТ")},
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("Файл инвентаря, который будет создан."), QStringLiteral("ИНВЕНТАРЬ")},
        {QStringLiteral("series"), QStringLiteral("Серия найденных ПЧ (по умолчанию QMR)."),
         QStringLiteral("СЕРИЯ"), QStringLiteral("QMR")},
    });
    return command;
}

int scan(const QStringList& arguments) {
    const auto command = scan_parser();
    // No positional arguments; everything comes from options.
    if (const auto code = command->parse(arguments, 0, 0))
        return *code;
    const QCommandLineParser& parser = command->parser();
    QStringList ports = parser.values(QStringLiteral("port"));
    // Duplicates are dropped, so a port given twice is not scanned as two lines.
    ports.removeDuplicates();
    const QString output = parser.value(QStringLiteral("output"));
    if (ports.isEmpty())
        return usage_error(QStringLiteral("не указан порт: --port ПОРТ"));
    if (output.isEmpty())
        return usage_error(QStringLiteral("не указан файл инвентаря: -o ИНВЕНТАРЬ"));
    // Every port string is checked before any scan starts, so one bad port fails the whole command
    // as a usage error.
    for (const QString& port : ports) {
        QString problem;
        if (!parse_port(port, &problem))
            return usage_error(QStringLiteral("--port: ") + problem);
    }
    QString series = parser.value(QStringLiteral("series"));
    const QStringList known = known_drive_series();
    // The series name matches case-insensitively and is then replaced by the list's own spelling,
    // so "qmr" is stored as known_drive_series() writes it.
    const auto named = std::find_if(known.begin(), known.end(), [&](const QString& s) {
        return s.compare(series, Qt::CaseInsensitive) == 0;
    });
    if (named == known.end())
        return usage_error(QStringLiteral("--series: неизвестная серия «%1»").arg(series));
    series = *named;
    // An inventory the engineer has already edited is never replaced by a draft.
    if (QFileInfo::exists(output)) {
        print_error(QStringLiteral("%1: файл уже есть; укажите другое имя").arg(output));
        return ExitFile;
    }

    // The series' own speeds and formats are tried, and read back from a drive behind a gateway.
    const auto drive_series = SeriesCatalog::find(SeriesCatalog::scan(), series);
    // When the catalog has no series of that name, qmr_series()'s communication settings go to the
    // draft and PlantScan receives a null series.
    const SeriesComm& comm = drive_series ? drive_series->comm : qmr_series().comm;
    PlantScan run(ports, nullptr, drive_series);
    QStringList names;
    // Progress rows are labelled in port order: "line1 (/dev/ttyUSB0)", "line2 (…)" and so on.
    for (qsizetype i = 0; i < ports.size(); ++i)
        names << QStringLiteral("line%1 (%2)").arg(i + 1).arg(ports[i]);
    // Every line's total starts at 0. The real number of attempts arrives with each line_progress
    // signal, together with left_ms.
    PlantProgress progress(QStringLiteral("Поиск ПЧ на %1 линиях").arg(ports.size()),
                           QStringLiteral("попыток"), names, std::vector<int>(std::size_t(ports.size()), 0));
    QObject::connect(&run, &PlantScan::line_progress, &run,
                     [&](int line, int done, int total, qint64 left_ms) {
                         progress.line_done(line, done, total, left_ms);
                     });
    std::optional<std::vector<PlantScanLine>> lines;
    QObject::connect(&run, &PlantScan::finished, &run, [&](const std::vector<PlantScanLine>& l) {
        lines = l;
        QCoreApplication::exit();
    });
    const StopSignal stop([&run] {
        print_error(QStringLiteral("остановка: линии завершают попытку в пути…"));
        run.stop();
    });
    // Same pattern as backup: the event loop is entered only if finished was not already emitted
    // during start().
    run.start();
    if (!lines)
        QCoreApplication::exec();

    int result = ExitDone;
    // A line with an error sets ExitLine but does not stop the draft from being written with what
    // the other lines found.
    for (const PlantScanLine& line : *lines)
        if (!line.error.isEmpty()) {
            print_error(QStringLiteral("%1: %2").arg(line.port, line.error));
            result = ExitLine;
        }
    QStringList notes;
    // The draft is built from every line's findings; its notes are printed on standard error.
    const PlantInventory inventory = draft_inventory(*lines, series, &notes, comm);
    for (const QString& note : notes)
        print_error(note);
    // A failed write returns ExitFile, which takes the place of any ExitLine from failed lines.
    if (const QString error = save_atomically(output, plant_inventory_json(inventory));
        !error.isEmpty()) {
        print_error(QStringLiteral("Ошибка записи файла %1: %2").arg(output, error));
        return ExitFile;
    }
    std::printf("%s\n", qPrintable(QStringLiteral("Инвентарь: %1 (найдено ПЧ: %2 на %3 линиях)")
                                       .arg(output)
                                       .arg(inventory.drive_count())
                                       .arg(inventory.lines.size())));
    return result;
}

// One row per subcommand: the word typed after "plant", the one-line summary for the overview, the
// function that runs it, and the factory for its parser, which --help-part uses to print its help.
struct Subcommand {
    const char* name;
    const char* summary;
    int (*run)(const QStringList& arguments);
    std::unique_ptr<CommandParser> (*parser)();
};

constexpr Subcommand subcommands[] = {
    {"backup", "все ПЧ установки в новый снимок", backup, backup_parser},
    {"diff", "сравнить снимок с другим снимком или с эталонами", diff, diff_parser},
    {"report", "отчёт по снимку в PDF: сводка и отличия каждого ПЧ", report, report_parser},
    {"restore", "записать в ПЧ его файл из снимка (или в заменивший его новый ПЧ)", restore,
     restore_parser},
    {"scan", "найти ПЧ на линиях и составить черновик инвентаря", scan, scan_parser},
    {"serve", "служба: опрос всех ПЧ, MQTT, /metrics, резервные копии по расписанию",
     ServeCommand::run, ServeCommand::parser},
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
    // value(1) gives an empty string when there is no second argument, which leads to the usage
    // case below.
    const QString name = arguments.value(1);
    for (const Subcommand& sub : subcommands)
        if (name == QLatin1String(sub.name))
        {
            // The subcommand's messages name it whole: "см. qmr-cli plant backup --help".
            QStringList rest = arguments.mid(1);
            rest.first() = QStringLiteral("plant ") + name;
            return sub.run(rest);
        }
    // These words are checked after the table, so they are never taken as subcommand names.
    if (name == u"--help-part") {
        // The manual page's subsection for plant, then one for each of its commands.
        QStringList names;
        for (const Subcommand& sub : subcommands)
            names << QLatin1String(sub.name);
        std::fputs(qPrintable(QStringLiteral("\nКоманда plant:\n  qmr-cli plant КОМАНДА …\n\n"
                                             "  Все ПЧ установки по файлу инвентаря (plant.json): "
                                             "%1.\n")
                                  .arg(names.join(QStringLiteral(", ")))),
                   stdout);
        // Each parser is built only to print its help part and is freed straight after.
        for (const Subcommand& sub : subcommands)
            std::fputs(qPrintable(sub.parser()->help_part(QStringLiteral("plant ") +
                                                         QLatin1String(sub.name))),
                       stdout);
        return ExitDone;
    }
    // Explicit help goes to standard output with ExitDone; with no subcommand at all, the same
    // text goes to standard error with ExitUsage.
    if (name == u"--help" || name == u"-h") {
        std::fputs(qPrintable(overview()), stdout);
        return ExitDone;
    }
    if (name.isEmpty()) {
        std::fputs(qPrintable(overview()), stderr);
        return ExitUsage;
    }
    // Any other word is a usage error that names it and points to plant --help.
    return usage_error(
        QStringLiteral("неизвестная команда «plant %1»; см. qmr-cli plant --help").arg(name));
}
