/*
 * Reads the line options plus --interval and --count, prints a CSV header, then polls every
 * address on the line through one synchronous DriveSession and writes one CSV row per successful
 * poll. Failures are counted per address, in a row. Each failure goes through report_failure, and
 * the highest exit code seen is kept. Reaching DriveSession::polls_before_giving_up consecutive
 * failures on any drive ends the command, and a failed write to standard output ends it at once
 * with ExitFile.
 */
#include "MonitorCommand.h"

#include "cli/CommandParser.h"
#include "cli/DriveRead.h"
#include "cli/ExitCode.h"
#include "cli/LineOptions.h"
#include "cli/OutputFile.h"
#include "model/line/DriveSession.h"
#include "model/line/DriveStatus.h"

#include <QDateTime>
#include <QMap>
#include <QThread>

#include <cmath>
#include <optional>

int MonitorCommand::run(const QStringList& arguments) {
    CommandParser command(
        QStringLiteral("monitor [параметры линии] [--interval МС] [--count N]"),
        QStringLiteral(
            "Опрашивает статус ПЧ и шесть текущих значений, как онлайн мониторинг в окне,\n"
            "и выводит строку CSV на каждый опрос каждого ПЧ (десятичная точка). После трёх\n"
            "неудачных опросов ПЧ подряд завершается. --count считает все опросы, удачные и\n"
            "нет; если хоть один опрос не удался, код завершения не 0. Остановка: Ctrl+C."));
    QCommandLineParser& parser = command.parser();
    LineOptions::add_options(parser);
    parser.addOptions({
        {QStringLiteral("interval"), QStringLiteral("Период опроса, мс (по умолчанию 500)."),
         QStringLiteral("МС"), QStringLiteral("500")},
        {QStringLiteral("count"),
         QStringLiteral("Число опросов (по умолчанию 0: пока не остановят)."), QStringLiteral("N"),
         QStringLiteral("0")},
    });
    LineOptions line;
    // parse takes no positional arguments (0, 0) and fills `line` from the line options; any code
    // it returns (help shown, usage error) ends the command with that code.
    if (const auto code = command.parse(arguments, 0, 0, &line))
        return *code;
    bool ok_interval = false, ok_count = false;
    const int interval = parser.value(QStringLiteral("interval")).toInt(&ok_interval);
    // A count of 0 means poll until stopped; negative or non-numeric counts are refused, as are
    // intervals below 1 ms.
    const int count = parser.value(QStringLiteral("count")).toInt(&ok_count);
    if (!ok_interval || interval < 1)
        return usage_error(QStringLiteral("--interval: ожидается целое число мс больше 0"));
    if (!ok_count || count < 0)
        return usage_error(QStringLiteral("--count: ожидается целое число 0 или больше"));

    // The header is written before any drive is contacted, so a closed or full standard output is
    // caught before the line is opened.
    if (!print_out(QStringLiteral("время,адрес,статус,состояние,Uзпт В,Uвых В,Iвых А,Pвых Вт,"
                                  "Mвых %,fтек Гц\n")))
        return ExitFile;
    DriveSession session(DriveSession::Mode::Synchronous);
    QMap<int, int> failed; // failed polls in a row, by address; a port that will not open counts
    // A poll that failed is never reported as done, even when the later ones got through.
    int result = ExitDone;
    bool output_failed = false;
    for (int poll = 0; count == 0 || poll < count; ++poll) {
        // The interval is a pause between polls, never before the first one, and the poll's own
        // time is added to it. With --interval 500 and a poll taking 100 ms, rows come about every
        // 600 ms.
        if (poll > 0)
            QThread::msleep(ulong(interval));
        for (const int address : line.addresses) {
            std::optional<JobResult> trouble;
            // One drive is connected once; on a line each poll addresses each in turn.
            if (poll == 0 || line.addresses.size() > 1 || failed.value(address) > 0)
                trouble = open_drive(session, line, address);
            // When open_drive fails, its JobResult stands as this poll's failure and no poll
            // request is sent.
            if (!trouble)
                session.poll(nullptr, [&](PollResult result) {
                    if (!result.done()) {
                        trouble = std::move(result);
                        return;
                    }
                    // What the series has no register for stays an empty field.
                    const auto number = [](float v) {
                        return std::isnan(v) ? QString() : QString::number(v);
                    };
                    // live[0] appears twice, as the raw status number and as its status_text; the
                    // remaining entries fill the value columns in order. QString::number always
                    // writes a decimal point, whatever the locale.
                    QStringList fields{QDateTime::currentDateTime().toString(Qt::ISODateWithMs),
                                       QString::number(address), number(result.live[0]),
                                       status_text(result.live[0])};
                    for (std::size_t i = 1; i < result.live.size(); ++i)
                        fields << number(result.live[i]);
                    output_failed = !print_out(fields.join(u',') + u'\n');
                });
            if (output_failed)
                return ExitFile;
            if (!trouble) {
                // A good poll resets the counter, so only consecutive failures end the command:
                // fail, fail, succeed, fail leaves the count at 1.
                failed[address] = 0;
                continue;
            }
            // "Нет связи" is the third failure in a row, as in the window; one before it is a
            // failed poll, said as such.
            const int in_a_row = ++failed[address];
            const int limit = DriveSession::polls_before_giving_up;
            // std::max keeps the highest exit code seen so far, so one failed poll keeps the final
            // code non-zero however many later polls succeed.
            result = std::max(
                result, report_failure(address,
                                       in_a_row >= limit
                                           ? QStringLiteral("Нет связи с ПЧ")
                                           : QStringLiteral("опрос не удался (%1 из %2 подряд)")
                                                 .arg(in_a_row)
                                                 .arg(limit),
                                       *trouble));
            // With a limit of 3, the second consecutive failure prints "опрос не удался (2 из 3
            // подряд)" and polling goes on. The third prints "Нет связи с ПЧ" and returns
            // immediately, skipping any remaining addresses.
            if (in_a_row >= limit)
                return result;
        }
    }
    return result;
}
