/*
 * Records the drives' live values around a trigger and writes them as CSV. run turns the line
 * options and its own options into a CaptureSettings, then opens a threaded DriveSession with the
 * first address's settings and queues the capture on it. The capture's completion stores the
 * result and quits the Qt event loop that this thread runs, while its progress reports feed
 * CaptureStatus. StopSignal turns Ctrl+C into a stop on the shared CaptureControl. Once the loop
 * ends, silent drives and lost links are reported, the file is written and the exit code chosen.
 */
#include "CaptureCommand.h"

#include "cli/CommandParser.h"
#include "cli/DriveRead.h"
#include "cli/ExitCode.h"
#include "cli/LineOptions.h"
#include "cli/OutputFile.h"
#include "cli/StopSignal.h"
#include "model/line/CaptureFile.h"
#include "model/line/CaptureRate.h"
#include "model/line/DriveSession.h"

#include <QCoreApplication>
#include <QLocale>

#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <unistd.h>

namespace {

// Microseconds to seconds with one decimal in the Russian locale, so 1500000 gives "1,5".
QString seconds(qint64 us) {
    return QLocale(QLocale::Russian).toString(double(us) / 1e6, 'f', 1);
}

// One line on standard error, redrawn in place on a terminal; elsewhere a line a second at most.
class CaptureStatus {
public:
    explicit CaptureStatus(const CaptureSettings& settings, int baud)
        : settings_(settings), baud_(baud), terminal_(::isatty(2) == 1) {}
    // Erases a status line still drawn, so later messages start on a clean line.
    ~CaptureStatus() { clear(); }

    void show(const CaptureProgress& p) {
        for (const CaptureDrive& d : p.drives)
            if (d.silent && reported_silent_.insert(d.address).second) {
                // The status line is erased first so the error does not land behind it.
                clear();
                print_error(QStringLiteral("адрес %1 не отвечает: %2").arg(d.address).arg(d.error));
            } else if (!d.silent) {
                reported_silent_.erase(d.address);
            }
        // Seconds to microseconds, to match the held times in the progress.
        const qint64 pre = qint64(settings_.pre_s * 1e6), post = qint64(settings_.post_s * 1e6);
        QString where;
        if (p.state == CaptureRecorder::State::Armed)
            where = QStringLiteral("ждёт пуска (%1), до пуска %2 из %3 с")
                        .arg(settings_.trigger.text(), seconds(p.pre_held_us), seconds(pre));
        else
            where = QStringLiteral("после пуска %1 из %2 с").arg(seconds(p.post_held_us), seconds(post));
        const QString text = QStringLiteral("%1 · %2").arg(where, capture_rate_text(p.rate, p.limit, baud_));
        if (terminal_) {
            // Carriage return and erase-to-end-of-line make each status overwrite the last one.
            std::fprintf(stderr, "\r\033[K%s", qPrintable(text));
            std::fflush(stderr);
            drawn_ = true;
        } else if (++count_ % 10 == 0) {
            std::fprintf(stderr, "%s\n", qPrintable(text));
        }
    }
    void clear() {
        // Nothing is erased unless a status was drawn, so output that is not a terminal never
        // receives escape codes.
        if (drawn_)
            std::fprintf(stderr, "\r\033[K");
        drawn_ = false;
    }

private:
    CaptureSettings settings_;
    int baud_;
    bool terminal_;
    bool drawn_ = false;
    int count_ = 0;
    std::set<int> reported_silent_;
};

} // namespace

int CaptureCommand::run(const QStringList& arguments) {
    CommandParser command(
        QStringLiteral("capture [параметры линии] [--values СПИСОК] --trigger ПУСК --pre С "
                       "--post С -o ФАЙЛ"),
        QStringLiteral(
            "Быстрая запись: читает текущие значения ПЧ подряд, так часто, как позволяет\n"
            "линия (статус раз в секунду), и пишет в ФАЙЛ CSV отрезок до пуска и после него:\n"
            "первая колонка — время в мс от пуска, строка на выборку; с несколькими ПЧ\n"
            "(--address 1,2) они опрашиваются по очереди, и добавляется колонка адреса.\n"
            "ПУСК: now — сразу; status — смена статуса; ИМЯ>УРОВЕНЬ или ИМЯ<УРОВЕНЬ —\n"
            "значение пересекает уровень вверх или вниз, например freq>25 или iout<12,5.\n"
            "Имена значений: udc, uout, iout, pout, torque, freq. Ctrl+C завершает запись\n"
            "с тем, что записано (в заголовке «остановлено»), код завершения 1."));
    QCommandLineParser& parser = command.parser();
    LineOptions::add_options(parser);
    parser.addOptions({
        {QStringLiteral("values"),
         QStringLiteral("Значения через запятую (по умолчанию все шесть)."),
         QStringLiteral("СПИСОК"), QStringLiteral("all")},
        {QStringLiteral("trigger"), QStringLiteral("Пуск записи (по умолчанию now)."),
         QStringLiteral("ПУСК"), QStringLiteral("now")},
        {QStringLiteral("pre"), QStringLiteral("Секунд до пуска (по умолчанию 1)."),
         QStringLiteral("С"), QStringLiteral("1")},
        {QStringLiteral("post"), QStringLiteral("Секунд после пуска (по умолчанию 2)."),
         QStringLiteral("С"), QStringLiteral("2")},
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("Файл CSV; «-» — стандартный вывод."), QStringLiteral("ФАЙЛ")},
    });
    LineOptions line;
    if (const auto code = command.parse(arguments, 0, 0, &line))
        return *code;

    CaptureSettings settings;
    QString error;
    const auto values = CaptureSettings::parse_values(parser.value(QStringLiteral("values")), &error);
    if (!values)
        return usage_error(QStringLiteral("--values: ") + error);
    settings.values = *values;
    const auto trigger = CaptureTrigger::parse(parser.value(QStringLiteral("trigger")), &error);
    // A Manual trigger parses but is refused here, with the kinds this command accepts.
    if (!trigger || trigger->kind == CaptureTrigger::Kind::Manual)
        return usage_error(QStringLiteral("--trigger: ") +
                           (trigger ? QStringLiteral("ожидается now, status или ИМЯ>УРОВЕНЬ")
                                    : error));
    settings.trigger = *trigger;
    const auto duration = [&](const QString& name, double* out) {
        QString text = parser.value(name);
        // A decimal comma is accepted: "0,5" becomes 0.5.
        text.replace(u',', u'.');
        bool ok = false;
        *out = text.toDouble(&ok);
        // A day at most: the recording is held in memory until it is written.
        return ok && *out >= 0 && *out <= 24 * 3600;
    };
    if (!duration(QStringLiteral("pre"), &settings.pre_s))
        return usage_error(QStringLiteral("--pre: ожидается число секунд от 0 до 86400"));
    if (!duration(QStringLiteral("post"), &settings.post_s))
        return usage_error(QStringLiteral("--post: ожидается число секунд от 0 до 86400"));
    QString output = parser.value(QStringLiteral("output"));
    if (output.isEmpty())
        return usage_error(QStringLiteral("не указан файл: -o ФАЙЛ"));
    settings.addresses = line.addresses;

    // The line's own thread: this one stays free for Ctrl+C and the progress.
    DriveSession session;
    session.use_registers(line.series->registers);
    std::optional<JobResult> not_open;
    // A failed open is only kept here; it is reported after the loop, ahead of anything the
    // capture says.
    session.open(line.settings(line.addresses.front()), nullptr, [&](JobResult r) {
        if (!r.done())
            not_open = std::move(r);
    });

    auto control = std::make_shared<CaptureControl>();
    CaptureStatus status(settings, line.baud);
    std::optional<CaptureResult> result;
    session.capture(
        settings, control, nullptr,
        [&](CaptureResult r) {
            result = std::move(r);
            QCoreApplication::exit();
        },
        [&](const CaptureProgress& p) { status.show(p); });
    // The capture's control is shared, so a stop sent from the signal reaches it while it runs.
    const StopSignal stop([&control] { control->stop(); });
    // If the result already arrived, exec is skipped: exit() called before a loop runs would not
    // end one started later.
    if (!result)
        QCoreApplication::exec();
    status.clear();
    if (not_open)
        return report_failure(line.addresses.front(), QStringLiteral("Нет связи с ПЧ"), *not_open);
    if (!result)
        return ExitLine;

    const CaptureOutcome& capture = result->capture;
    int code = ExitDone;
    for (const CaptureDrive& d : capture.drives)
        if (d.samples == 0 || d.silent) {
            print_error(QStringLiteral("адрес %1: Нет связи с ПЧ: %2").arg(d.address).arg(d.error));
            code = ExitLine;
        } else if (d.failures > 0) {
            print_error(QStringLiteral("адрес %1: без ответа %2 раз").arg(d.address).arg(d.failures));
        }
    // A failed capture replaces the code chosen above with the one exit_code_for gives for it.
    if (result->failed()) {
        print_error(QStringLiteral("связь потеряна: %1").arg(result->error));
        code = exit_code_for(*result);
    }
    const QString rate = capture_rate_text(capture.rate, capture.limit, line.baud);
    // The file is marked as stopped both after Ctrl+C and after a lost link.
    CaptureFile::About about{settings, capture.stopped || result->failed(), rate,
                             line.series->registers.status.has_value()};
    if (const auto failed = write_output(output,
                                         CaptureFile::csv(capture.shot, about,
                                                          CaptureFile::Style::Script)))
        return *failed;
    print_error(QStringLiteral("%1 выборок; %2").arg(capture.shot.samples.size()).arg(rate));
    // A Ctrl+C stop that otherwise went well returns ExitDiffers, while a line error found above
    // is kept.
    if (capture.stopped && code == ExitDone)
        code = ExitDiffers;
    return code;
}
