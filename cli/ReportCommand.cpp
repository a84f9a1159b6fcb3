/*
 * Writes a PDF commissioning report per drive address. Each report combines the drive's full
 * parameter read and one poll of live values, plus sign-off texts given on the command line. The
 * output name is checked before any drive is contacted, and it must contain {address} when there
 * are several addresses. Each address is read into fresh records, polled, turned into a
 * CommissioningReport, and saved. A failure at any step raises the exit code and skips to the next
 * address. The return value is the largest code met.
 */
#include "ReportCommand.h"

#include "cli/CommandParser.h"
#include "cli/DriveRead.h"
#include "cli/ExitCode.h"
#include "cli/LineOptions.h"
#include "cli/OutputFile.h"
#include "model/changes/CommissioningReport.h"
#include "model/line/DriveSession.h"
#include "model/line/ParamExchange.h"
#include "model/line/ParamSet.h"
#include "report/ReportPdf.h"

#include <QDateTime>

int ReportCommand::run(const QStringList& arguments) {
    CommandParser command(
        QStringLiteral("report -o ФАЙЛ.pdf [параметры линии] [--all] [--customer ТЕКСТ] [--site "
                       "ТЕКСТ] [--engineer ТЕКСТ] [--notes ТЕКСТ]"),
        QStringLiteral(
            "Читает все параметры ПЧ и текущие значения и записывает отчёт о настройке в PDF\n"
            "(A4): линия и адрес, дата и время, параметры, отличающиеся от заводских, текущие\n"
            "значения, с --all также все параметры; заказчик, объект, инженер, примечания\n"
            "и места для подписей. Для нескольких адресов имя файла содержит {address}:\n"
            "по отчёту на каждый адрес."));
    QCommandLineParser& parser = command.parser();
    LineOptions::add_options(parser);
    parser.addOptions({
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("Записать отчёт в ФАЙЛ (целиком или никак)."),
         QStringLiteral("ФАЙЛ")},
        {QStringLiteral("all"), QStringLiteral("Добавить в отчёт все параметры.")},
        {QStringLiteral("customer"), QStringLiteral("Заказчик."), QStringLiteral("ТЕКСТ")},
        {QStringLiteral("site"), QStringLiteral("Объект: где стоит ПЧ."), QStringLiteral("ТЕКСТ")},
        {QStringLiteral("engineer"), QStringLiteral("Инженер, который настроил ПЧ."),
         QStringLiteral("ТЕКСТ")},
        {QStringLiteral("notes"), QStringLiteral("Примечания (может быть в несколько строк)."),
         QStringLiteral("ТЕКСТ")},
    });
    LineOptions line;
    if (const auto code = command.parse(arguments, 0, 0, &line))
        return *code;
    const QString output = parser.value(QStringLiteral("output"));
    // Unlike read, report has no standard-output form, so -o is required.
    if (output.isEmpty())
        return usage_error(QStringLiteral("укажите файл отчёта: -o ФАЙЛ.pdf"));
    if (const auto code = check_output_per_address(output, line.addresses.size()))
        return *code;
    // A device or a FIFO in the file's place is refused before the drive is asked anything.
    if (const auto refused = refuse_unusable_output(output, line.addresses))
        return *refused;
    const bool whole_set = parser.isSet(QStringLiteral("all"));
    // The texts are trimmed once and shared by every address's report.
    const ReportSignOff sign_off{parser.value(QStringLiteral("customer")).trimmed(),
                                 parser.value(QStringLiteral("site")).trimmed(),
                                 parser.value(QStringLiteral("engineer")).trimmed(),
                                 parser.value(QStringLiteral("notes")).trimmed()};

    DriveSession session(DriveSession::Mode::Synchronous);
    int result = ExitDone;
    for (const int address : line.addresses) {
        ParamRecords records = line.series->records();
        if (const auto failed = read_drive(line, address, session, records)) {
            result = std::max(result, *failed);
            continue;
        }
        // The live values of the moment, as the monitor shows them.
        std::optional<LiveValues> live;
        // A failed poll is reported and raises the exit code. live then stays empty, so the next
        // check skips this address without writing a report.
        session.poll(nullptr, [&](PollResult poll) {
            if (poll.done())
                live = poll.live;
            else
                result = std::max(
                    result, report_failure(address,
                                           QStringLiteral("текущие значения не прочитаны"), poll));
        });
        if (!live)
            continue;
        // The report is stamped with the current time and built with the Russian locale, whatever
        // the system locale is.
        CommissioningReport report = make_commissioning_report(
            line.series->code_list(), records, line_in_use_text(session.line()), address,
            QDateTime::currentDateTime(), live, whole_set, QLocale(QLocale::Russian));
        report.sign_off = sign_off;
        const QString name = output_for_address(output, address);
        const ReportPdf pdf(report);
        // An empty string from save means the file was written.
        const QString error = pdf.save(name);
        if (!error.isEmpty()) {
            print_error(QStringLiteral("Ошибка записи файла %1: %2").arg(name, error));
            result = std::max<int>(result, ExitFile);
            continue;
        }
        // The success line is printed through print_error as well, and it gives the page count of
        // the saved PDF.
        print_error(QStringLiteral("адрес %1: отчёт записан в %2 (страниц: %3)")
                        .arg(address)
                        .arg(name)
                        .arg(pdf.page_count()));
    }
    return result;
}
