#include "DiffCommand.h"

#include "cli/CommandParser.h"
#include "cli/ConfigInput.h"
#include "cli/DriveRead.h"
#include "cli/ExitCode.h"
#include "cli/LineOptions.h"
#include "cli/OutputFile.h"

#include <QBuffer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QLocale russian(QLocale::Russian, QLocale::Russia);

// What was compared, and what differs.
struct Comparison {
    QString left;
    QString right;
    int address = 0; // 0: no drive
    OrderedMap<ParamRecord> records;
    QList<ValueDifference> differences;
};

QJsonObject to_json(const Comparison& c) {
    QJsonArray differences;
    for (const ValueDifference& d : c.differences) {
        const ParamRecord& rec = c.records.at(d.code);
        differences.append(QJsonObject{
            {QStringLiteral("code"), d.code},
            {QStringLiteral("description"), qmr_description(d.code)},
            {QStringLiteral("left"), display_number(rec, d.left)},
            {QStringLiteral("right"), display_number(rec, d.right)},
            {QStringLiteral("left_raw"), d.left},
            {QStringLiteral("right_raw"), d.right},
        });
    }
    QJsonObject out{{QStringLiteral("left"), c.left},
                    {QStringLiteral("right"), c.right},
                    {QStringLiteral("differences"), differences}};
    if (c.address > 0)
        out.insert(QStringLiteral("address"), c.address);
    return out;
}

QString to_text(const Comparison& c, bool heading) {
    QString text;
    if (heading)
        text += QStringLiteral("Адрес %1:\n").arg(c.address);
    for (const ValueDifference& d : c.differences)
        text += DiffCommand::describe(c.records, d, c.left, c.right) + u'\n';
    if (c.differences.isEmpty())
        text += QStringLiteral("Отличий нет.\n");
    return text;
}

// A set whose edited values are the factory values, then a file's values over them: a code
// the file lacks compares as its factory value.
OrderedMap<ParamRecord> file_values(const QByteArray& bytes) {
    OrderedMap<ParamRecord> records = qmr_param_set();
    for (auto& [code, rec] : records)
        rec.edited_value = rec.factory_value;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    load_config(buffer, records);
    return records;
}

} // namespace

QString DiffCommand::describe(const OrderedMap<ParamRecord>& records, const ValueDifference& d,
                              const QString& left, const QString& right) {
    const ParamRecord& rec = records.at(d.code);
    return QStringLiteral("%1 %2: %3 (%4) ≠ %5 (%6)")
        .arg(d.code, qmr_description(d.code), format_slot(rec, d.left, russian), left,
             format_slot(rec, d.right, russian), right);
}

int DiffCommand::run(const QStringList& arguments) {
    CommandParser command(
        QStringLiteral("diff ФАЙЛ [параметры линии]\n"
                       "               qmr-cli diff ФАЙЛ1 ФАЙЛ2\n"
                       "               qmr-cli diff --factory [параметры линии]"),
        QStringLiteral("Показывает параметры, которые отличаются, с описаниями и в единицах\n"
                       "параметров: файл конфигурации и ПЧ, два файла, или ПЧ и заводские\n"
                       "значения (--factory). Файл читается, как «Прочитать файл конфигурации» в\n"
                       "окне: некорректные строки не учитываются, их номера — в сводке на\n"
                       "стандартном потоке ошибок."));
    QCommandLineParser& parser = command.parser();
    LineOptions::add_options(parser);
    parser.addOptions({
        {QStringLiteral("factory"), QStringLiteral("Сравнить ПЧ с заводскими значениями.")},
        {QStringLiteral("json"), QStringLiteral("Вывести в JSON.")},
    });
    if (const auto code = command.parse(arguments, 0, 2))
        return *code;
    const QStringList files = command.positional();
    const bool factory = parser.isSet(QStringLiteral("factory"));
    const bool json = parser.isSet(QStringLiteral("json"));
    if (factory == !files.isEmpty())
        return usage_error(QStringLiteral("укажите файл, два файла или --factory"));

    QList<QByteArray> contents(files.size());
    for (int i = 0; i < files.size(); ++i)
        if (const auto code = read_config_file(files[i], &contents[i]))
            return *code;

    QList<Comparison> comparisons;
    bool several = false; // one result per drive of a line
    int result = ExitDone;
    if (files.size() == 2) {
        report_bad_lines(files[0], contents[0]);
        report_bad_lines(files[1], contents[1]);
        Comparison c{files[0], files[1], 0, file_values(contents[0]), {}};
        c.differences =
            differing_values(c.records, file_values(contents[1]), &ParamRecord::edited_value);
        comparisons << c;
    } else {
        QString error;
        const auto line = LineOptions::from(parser, &error);
        if (!line)
            return usage_error(error);
        several = line->addresses.size() > 1;
        DriveSession session(DriveSession::Mode::Synchronous);
        for (const int address : line->addresses) {
            Comparison c;
            c.address = address;
            c.records = qmr_param_set();
            if (const auto failed = read_drive(*line, address, session, c.records)) {
                result = std::max(result, *failed);
                continue;
            }
            if (factory) {
                c.left = QStringLiteral("ПЧ");
                c.right = QStringLiteral("заводское");
                c.differences = differing_values(c.records, &ParamRecord::device_value,
                                                 &ParamRecord::factory_value);
            } else {
                QBuffer buffer(&contents[0]);
                buffer.open(QIODevice::ReadOnly);
                const ConfigImportResult loaded = load_config(buffer, c.records);
                print_error(
                    QStringLiteral("адрес %1: %2")
                        .arg(address)
                        .arg(import_summary(loaded.differing, loaded.bad_lines, loaded.bad_count)));
                c.left = QStringLiteral("файл");
                c.right = QStringLiteral("ПЧ");
                c.differences = differing_values(c.records, &ParamRecord::edited_value,
                                                 &ParamRecord::device_value);
            }
            comparisons << c;
        }
    }

    bool differ = false;
    QJsonArray all;
    QString text;
    for (const Comparison& c : comparisons) {
        differ = differ || !c.differences.isEmpty();
        all.append(to_json(c));
        text += to_text(c, several);
    }
    if (comparisons.isEmpty())
        return result;
    if (json)
        print_out((several ? QJsonDocument(all) : QJsonDocument(all.first().toObject())).toJson());
    else
        print_out(text);
    return std::max(result, differ ? int(ExitDiffers) : int(ExitDone));
}
