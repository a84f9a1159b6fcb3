/*
 * Reads every parameter of one or more drives and writes the set in configuration-file format or
 * as JSON. The output goes to standard output or to one file per address. run checks the output
 * options before touching any drive. It then reads each address with a fresh copy of the series'
 * records. Each read set is printed, written, or collected into a JSON array that is printed at
 * the end. Failures at one address are recorded, and the run moves on to the next address.
 */
#include "ReadCommand.h"

#include "cli/CommandParser.h"
#include "cli/DriveRead.h"
#include "cli/ExitCode.h"
#include "cli/LineOptions.h"
#include "cli/OutputFile.h"
#include "model/files/ConfigFile.h"
#include "model/line/ParamSet.h"

#include <QBuffer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// An empty code ends the list, and later codes are not written. Every code before it must be
// present in records, since at() is used.
QJsonObject to_json(int address, const CodeList& codes, const OrderedMap<ParamRecord>& records) {
    QJsonArray parameters;
    for (const QString& code : codes) {
        if (code.isEmpty())
            break;
        const ParamRecord& rec = records.at(code);
        parameters.append(QJsonObject{
            {QStringLiteral("code"), code},
            {QStringLiteral("register"), rec.address},
            {QStringLiteral("raw"), rec.device_value},
            {QStringLiteral("value"), display_number(rec, rec.device_value)},
            {QStringLiteral("description"), description_of(rec)},
        });
    }
    return {{QStringLiteral("address"), address}, {QStringLiteral("parameters"), parameters}};
}

// The file text is built in memory, so it is complete before print_out or write_output receives
// any of it.
QByteArray config_bytes(const CodeList& codes, const OrderedMap<ParamRecord>& records) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    write_config(buffer, codes, records);
    return bytes;
}

} // namespace

int ReadCommand::run(const QStringList& arguments) {
    CommandParser command(
        QStringLiteral("read [параметры линии] [-o ФАЙЛ] [--json]"),
        QStringLiteral("Читает все параметры ПЧ и выводит их в формате файла конфигурации, как\n"
                       "«Сохранить файл конфигурации» в окне: в ФАЙЛ или на стандартный вывод.\n"
                       "Для нескольких адресов имя файла содержит {address}, например\n"
                       "-o 'ПЧ_{address}.csv': по файлу на каждый адрес."));
    QCommandLineParser& parser = command.parser();
    LineOptions::add_options(parser);
    parser.addOptions({
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("Записать в ФАЙЛ (целиком или никак) вместо стандартного вывода;\n"
                        "«-» — стандартный вывод. Устройство или канал не заменяются."),
         QStringLiteral("ФАЙЛ")},
        {QStringLiteral("json"), QStringLiteral("Вывести в JSON вместо файла конфигурации.")},
    });
    LineOptions line;
    if (const auto code = command.parse(arguments, 0, 0, &line))
        return *code;
    QString output = parser.value(QStringLiteral("output"));
    // "-" is treated exactly like no -o.
    if (output == u"-")
        output.clear(); // standard output, as without -o
    const bool json = parser.isSet(QStringLiteral("json"));
    const bool several = line.addresses.size() > 1;
    if (!output.isEmpty())
        if (const auto code = check_output_per_address(output, line.addresses.size()))
            return *code;
    // Several addresses sent to standard output as configuration text would run together, so this
    // case is refused. JSON instead gathers them into one array.
    if (several && output.isEmpty() && !json)
        return usage_error(QStringLiteral("для нескольких адресов укажите -o с {address} в "
                                          "имени файла или --json"));

    // A device or a FIFO in the file's place is refused before the drive is asked anything.
    if (const auto refused = refuse_unusable_output(output, line.addresses))
        return *refused;

    DriveSession session(DriveSession::Mode::Synchronous);
    int result = ExitDone;
    QJsonArray drives;
    for (const int address : line.addresses) {
        // Each address starts from the series' own records, so values read from one drive never
        // remain in the next.
        OrderedMap<ParamRecord> records = line.series->records();
        const CodeList codes = line.series->code_list();
        // A failed read keeps the larger exit code and moves on to the next address.
        if (const auto failed = read_drive(line, address, session, records)) {
            result = std::max(result, *failed);
            continue;
        }

        // Several drives as JSON on standard output are collected and printed as one array after
        // the loop.
        if (json && several && output.isEmpty()) {
            drives.append(to_json(address, codes, records));
            continue;
        }
        const QByteArray bytes =
            json ? QJsonDocument(to_json(address, codes, records)).toJson()
                 : config_bytes(codes, records);
        if (output.isEmpty()) {
            // A failed write to standard output ends the run at once, unlike a failed file, which
            // only raises the exit code.
            if (!print_out(bytes))
                return ExitFile;
            continue;
        }
        if (const auto failed = write_output(output_for_address(output, address), bytes))
            result = std::max(result, *failed);
    }
    // The array holds only the drives that were read successfully.
    if (json && several && output.isEmpty() && !print_out(QJsonDocument(drives).toJson()))
        return ExitFile;
    return result;
}
