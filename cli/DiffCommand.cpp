/*
 * Implements the diff command in three modes: a file against each drive of the line, two files
 * against each other, or each drive against its factory values. Each mode fills a Comparison. It
 * holds the differing parameters as optional raw values, plus the bad lines of a file that could
 * not be compared. to_json and to_text render a Comparison; the text gets an address heading only
 * when the line has several drives. run parses the options, opens every file through ConfigInput,
 * builds the comparisons and prints them. Its exit code is the worst drive failure, or ExitDiffers
 * when anything differs or was left out.
 */
#include "DiffCommand.h"

#include "cli/CommandParser.h"
#include "cli/ConfigInput.h"
#include "cli/DriveRead.h"
#include "cli/ExitCode.h"
#include "cli/LineOptions.h"
#include "cli/OutputFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include <optional>

namespace {

// Displayed values are formatted with Russian conventions, for example a decimal comma as in
// "60,00".
const QLocale russian(QLocale::Russian, QLocale::Russia);

// One parameter that differs; a side without a value is a file that has no line for it.
struct Difference {
    QString code;
    // In file-to-file comparisons, nullopt means that file has no line for the code. The drive
    // modes always set both sides.
    std::optional<quint16> left;
    std::optional<quint16> right;
};

// Lines of a file that were left out of the comparison: bad lines, as the import lists them.
struct LeftOut {
    QString file;
    QList<qint64> lines; // the first ones
    // The full number of bad lines, which can be larger than lines.size(); bad_line_list is given
    // both.
    qint64 count = 0;
};

// What was compared, and what differs.
struct Comparison {
    QString left;
    QString right;
    int address = 0; // 0: no drive
    // The table used to render each code. It must hold every code in differences, because
    // rendering looks codes up with at().
    OrderedMap<ParamRecord> records;
    QList<Difference> differences;
    QList<LeftOut> left_out;

    // Lines that were left out count as not equal, so a file with bad lines never reads as
    // matching.
    bool complete_and_equal() const { return differences.isEmpty() && left_out.isEmpty(); }
};

QString missing_text() {
    return QStringLiteral("нет в файле");
}

QJsonValue json_number(const ParamRecord& rec, const std::optional<quint16>& raw) {
    // display_number turns the raw register value into display units; a missing side becomes JSON
    // null.
    return raw ? QJsonValue(display_number(rec, *raw)) : QJsonValue();
}
// What a choice's value means, where the series file says; null otherwise.
QJsonValue json_meaning(const ParamRecord& rec, const std::optional<quint16>& raw) {
    // The meaning is looked up only when a value is present and the record has a definition.
    const QString meaning = raw && rec.def ? rec.def->meaning(*raw) : QString();
    return meaning.isEmpty() ? QJsonValue() : QJsonValue(meaning);
}

QJsonValue json_raw(const std::optional<quint16>& raw) {
    // The raw register value is emitted as well, so scripts can compare values exactly instead of
    // through display rounding.
    return raw ? QJsonValue(*raw) : QJsonValue();
}

QJsonObject to_json(const Comparison& c) {
    QJsonArray differences;
    for (const Difference& d : c.differences) {
        const ParamRecord& rec = c.records.at(d.code);
        differences.append(QJsonObject{
            {QStringLiteral("code"), d.code},
            {QStringLiteral("description"), description_of(rec)},
            {QStringLiteral("left"), json_number(rec, d.left)},
            {QStringLiteral("left_meaning"), json_meaning(rec, d.left)},
            {QStringLiteral("right_meaning"), json_meaning(rec, d.right)},
            {QStringLiteral("right"), json_number(rec, d.right)},
            {QStringLiteral("left_raw"), json_raw(d.left)},
            {QStringLiteral("right_raw"), json_raw(d.right)},
        });
    }
    QJsonArray left_out;
    for (const LeftOut& l : c.left_out) {
        QJsonArray lines;
        for (const qint64 n : l.lines)
            lines.append(n);
        left_out.append(QJsonObject{{QStringLiteral("file"), l.file},
                                    {QStringLiteral("lines"), lines},
                                    {QStringLiteral("count"), l.count}});
    }
    QJsonObject out{{QStringLiteral("left"), c.left},
                    {QStringLiteral("right"), c.right},
                    {QStringLiteral("differences"), differences},
                    {QStringLiteral("not_compared"), left_out}};
    // The address appears only when a drive was involved; file-to-file comparisons keep address 0.
    if (c.address > 0)
        out.insert(QStringLiteral("address"), c.address);
    return out;
}

QString side_text(const ParamRecord& rec, const std::optional<quint16>& raw) {
    return raw ? value_with_meaning(rec, *raw, russian) : missing_text();
}

QString to_text(const Comparison& c, bool heading) {
    QString text;
    // The heading is printed only for several drives, so output for a single comparison has no
    // address line.
    if (heading)
        text += QStringLiteral("Адрес %1:\n").arg(c.address);
    for (const Difference& d : c.differences) {
        const ParamRecord& rec = c.records.at(d.code);
        text += QStringLiteral("%1 %2: %3 (%4) ≠ %5 (%6)\n")
                    .arg(d.code, description_of(rec), side_text(rec, d.left), c.left,
                         side_text(rec, d.right), c.right);
    }
    // Lines left out were not compared: "no differences" would claim what nobody checked.
    for (const LeftOut& l : c.left_out)
        text += QStringLiteral("Не сравнены некорректные строки файла %1: %2\n")
                    .arg(l.file, bad_line_list(l.lines, l.count));
    if (c.complete_and_equal())
        text += QStringLiteral("Отличий нет.\n");
    return text;
}

void note_left_out(Comparison& c, const QString& file, const ConfigImportResult& import) {
    // A file without bad lines adds nothing, so it does not affect complete_and_equal.
    if (import.bad_count > 0)
        c.left_out << LeftOut{file, import.bad_lines, import.bad_count};
}

// A file's values over the factory values (which only keep the dependent limits sensible) and
// the codes it set.
struct FileValues {
    OrderedMap<ParamRecord> records;
    ConfigImportResult import;
};
FileValues file_values(ConfigInput& input, const DriveSeries& series) {
    // Every edited value starts at its factory value, so parameters the file has no line for still
    // hold a value. Which codes the file actually set is then taken from `applied`.
    FileValues v{series.records(), {}};
    for (auto& [code, rec] : v.records)
        rec.edited_value = rec.factory_value;
    // load rewinds the device, so the file is read again from its start after open's check.
    v.import = input.load(v.records);
    return v;
}

// Two files: a parameter one of them has no line for differs too, as "нет в файле".
std::optional<int> compare_files(ConfigInput& a, ConfigInput& b, const DriveSeries& series,
                                 Comparison& c) {
    const FileValues left = file_values(a, series);
    const FileValues right = file_values(b, series);
    // A read error was already printed by load, so the command only exits here.
    if (left.import.read_error || right.import.read_error)
        return ExitFile;
    report_bad_lines(a.name(), left.import);
    report_bad_lines(b.name(), right.import);
    // `applied` lists the codes each file set; the sets give membership tests for the loop below.
    const QSet<QString> in_left(left.import.applied.begin(), left.import.applied.end());
    const QSet<QString> in_right(right.import.applied.begin(), right.import.applied.end());
    // Both files were read with the same series' table, so right.records has every code that the
    // left records have.
    c = Comparison{a.name(), b.name(), 0, left.records, {}, {}};
    for (const auto& [code, rec] : left.records) {
        // Read-only parameters are not compared.
        if (rec.kind == KindReadOnly)
            continue;
        // Example: a code in both files with 50 and 60 gives (50, 60). A code only in the left
        // file with 50 gives (50, nullopt). A code in neither file gives nothing, even though both
        // sides hold the factory value. A code in both files with equal values also gives nothing.
        const bool l = in_left.contains(code), r = in_right.contains(code);
        const quint16 lv = rec.edited_value, rv = right.records.at(code).edited_value;
        if (l && r && lv != rv)
            c.differences << Difference{code, lv, rv};
        else if (l != r)
            c.differences << Difference{code, l ? std::optional(lv) : std::nullopt,
                                        r ? std::optional(rv) : std::nullopt};
    }
    note_left_out(c, a.name(), left.import);
    note_left_out(c, b.name(), right.import);
    return std::nullopt;
}

// Values from a drive comparison always have both sides, so neither side of the result is nullopt.
QList<Difference> as_differences(const QList<ValueDifference>& values) {
    QList<Difference> out;
    for (const ValueDifference& d : values)
        out << Difference{d.code, d.left, d.right};
    return out;
}

} // namespace

QString DiffCommand::describe(const OrderedMap<ParamRecord>& records, const ValueDifference& d,
                              const QString& left, const QString& right) {
    // Both sides are rendered with their meaning, and the side labels name where each value came
    // from.
    const ParamRecord& rec = records.at(d.code);
    return QStringLiteral("%1 %2: %3 (%4) ≠ %5 (%6)")
        .arg(d.code, description_of(rec), value_with_meaning(rec, d.left, russian), left,
             value_with_meaning(rec, d.right, russian), right);
}

int DiffCommand::run(const QStringList& arguments) {
    CommandParser command(
        QStringLiteral("diff ФАЙЛ [параметры линии]\n"
                       "               qmr-cli diff ФАЙЛ1 ФАЙЛ2\n"
                       "               qmr-cli diff --factory [параметры линии]"),
        QStringLiteral("Показывает параметры, которые отличаются, с описаниями и в единицах\n"
                       "параметров: файл конфигурации и ПЧ, два файла, или ПЧ и заводские\n"
                       "значения (--factory). Файл читается, как «Прочитать файл конфигурации» в\n"
                       "окне; «-» вместо имени — стандартный ввод. Некорректные строки файла не\n"
                       "сравниваются: их номера выводятся, и тогда код завершения 1, даже если\n"
                       "остальное совпало. Параметр, которого нет в одном из двух файлов,\n"
                       "показывается как «нет в файле». Два файла без --series сравниваются\n"
                       "по серии, для которой они сделаны."));
    QCommandLineParser& parser = command.parser();
    LineOptions::add_options(parser);
    parser.addOptions({
        {QStringLiteral("factory"), QStringLiteral("Сравнить ПЧ с заводскими значениями.")},
        {QStringLiteral("json"), QStringLiteral("Вывести в JSON.")},
    });
    // At most two positional arguments are accepted: one file, or two files.
    if (const auto code = command.parse(arguments, 0, 2))
        return *code;
    const QStringList files = command.positional();
    const bool factory = parser.isSet(QStringLiteral("factory"));
    const bool json = parser.isSet(QStringLiteral("json"));
    // This is true when --factory and files are both given, or neither is. With --factory and one
    // file it is true==true; with no --factory and no file it is false==false. Exactly one of the
    // two must be given.
    if (factory == !files.isEmpty())
        return usage_error(QStringLiteral("укажите файл, два файла или --factory"));
    // Standard input can be spooled only once, so it cannot stand for both files.
    if (files.size() == 2 && files[0] == u"-" && files[1] == u"-")
        return usage_error(QStringLiteral("стандартный ввод можно указать только один раз"));

    QString series_error;
    // With a drive, LineOptions::from() takes the series again and says a fallback itself.
    const auto series = LineOptions::series_from(parser, &series_error, files.size() == 2);
    if (!series)
        return usage_error(series_error);
    // Two files without --series: each is read as the series it was made for.
    const bool series_of_files =
        files.size() == 2 && !parser.isSet(QStringLiteral("series"));
    std::vector<std::unique_ptr<ConfigInput>> inputs(std::size_t(files.size()));
    // Every file starts with the chosen series. ConfigInput::open replaces an entry only when that
    // file names another known series.
    std::vector<std::shared_ptr<const DriveSeries>> file_series(std::size_t(files.size()), series);
    // All files are opened and checked before any drive is contacted, so a file error exits
    // without touching the line.
    for (int i = 0; i < files.size(); ++i)
        if (const auto code =
                ConfigInput::open(files[i], *series, &inputs[std::size_t(i)],
                                  series_of_files ? &file_series[std::size_t(i)] : nullptr))
            return *code;

    QList<Comparison> comparisons;
    bool several = false; // one result per drive of a line
    int result = ExitDone;
    if (files.size() == 2) {
        // This compares shared pointers. Entries that open left alone are copies of the same
        // `series` pointer, so only files read as different series differ, and those cannot be
        // compared code by code.
        if (file_series[0] != file_series[1]) {
            print_error(QStringLiteral("файлы разных серий: %1 — %2, %3 — %4; сравнивать нечего")
                            .arg(inputs[0]->name(), file_series[0]->name, inputs[1]->name(),
                                 file_series[1]->name));
            return ExitFile;
        }
        Comparison c;
        if (const auto code = compare_files(*inputs[0], *inputs[1], *file_series[0], c))
            return *code;
        comparisons << c;
    } else {
        QString error;
        const auto line = LineOptions::from(parser, &error);
        if (!line)
            return usage_error(error);
        several = line->addresses.size() > 1;
        // One synchronous session serves every address in turn.
        DriveSession session(DriveSession::Mode::Synchronous);
        for (const int address : line->addresses) {
            Comparison c;
            c.address = address;
            c.records = line->series->records();
            // A drive that fails to read adds its exit code to result and is skipped; the other
            // drives are still compared.
            if (const auto failed = read_drive(*line, address, session, c.records)) {
                result = std::max(result, *failed);
                continue;
            }
            if (factory) {
                c.left = QStringLiteral("ПЧ");
                c.right = QStringLiteral("заводское");
                c.differences = as_differences(differing_values(
                    c.records, &ParamRecord::device_value, &ParamRecord::factory_value));
            } else {
                // The file is loaded into this drive's edited column; load rewinds it for every
                // address.
                const ConfigImportResult loaded = inputs[0]->load(c.records);
                if (loaded.read_error)
                    return ExitFile;
                // The import summary goes to standard error, which keeps standard output for the
                // comparison itself.
                print_error(
                    QStringLiteral("адрес %1: %2")
                        .arg(address)
                        .arg(import_summary(loaded.differing, loaded.bad_lines, loaded.bad_count)));
                print_bad_line_reasons(QStringLiteral("адрес %1").arg(address), loaded);
                c.left = QStringLiteral("файл");
                c.right = QStringLiteral("ПЧ");
                c.differences = as_differences(differing_values(
                    c.records, &ParamRecord::edited_value, &ParamRecord::device_value));
                note_left_out(c, inputs[0]->name(), loaded);
            }
            comparisons << c;
        }
    }

    bool differ = false;
    QJsonArray all;
    QString text;
    for (const Comparison& c : comparisons) {
        differ = differ || !c.complete_and_equal();
        all.append(to_json(c));
        text += to_text(c, several);
    }
    // An empty list means every drive failed to read. Nothing is printed, and result already holds
    // the failure code.
    if (comparisons.isEmpty())
        return result;
    // For JSON, a single comparison is printed as one object and several drives as an array.
    // File-to-file mode always prints one object.
    const bool printed =
        json ? print_out(
                   (several ? QJsonDocument(all) : QJsonDocument(all.first().toObject())).toJson())
             : print_out(text);
    if (!printed)
        return ExitFile;
    // Failure codes outrank differences. For example, one drive failing with 3 and another
    // differing gives max(3, 1) = 3.
    return std::max(result, differ ? int(ExitDiffers) : int(ExitDone));
}
