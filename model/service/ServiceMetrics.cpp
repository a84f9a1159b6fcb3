/*
 * Turns the service's drives, lines and optional broker state into a Prometheus text page. Each
 * metric family is a Family whose constructor appends the HELP and TYPE lines at once. Samples
 * follow, one line each, with escaped label values. The `each` helper walks every drive and skips
 * any whose value lambda returns nullopt, so a family can have a header and no samples. `lines`
 * samples every line without exception. Families appear in call order, and the broker's appear
 * only when a BrokerHealth is given.
 */
#include "ServiceMetrics.h"

#include "model/service/LinePoller.h"
#include "model/service/PlantService.h"

#include <QDateTime>

#include <cmath>

namespace {

// Works byte by byte over the UTF-8 form. A backslash, a double quote and a newline get a
// backslash, and every other byte passes unchanged, multi-byte sequences included. For example
// `a"b` becomes `a\"b`.
QByteArray escaped(const QString& value) {
    QByteArray out;
    for (const char c : value.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// NaN and the infinities get the text format's own spellings. Other values get 12 significant
// digits, so 0.1 prints as "0.1" and 1e15 as "1e+15".
QByteArray value_text(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    return QByteArray::number(value, 'g', 12);
}

// One metric family: its help and type once, then its samples.
class Family {
public:
    // The header is written here, not at the first sample, so constructing a Family emits it even
    // if no sample follows. out_ is a reference, so a Family must not outlive the buffer; copies
    // share it.
    Family(QByteArray& out, const char* name, const char* type, const char* help)
        : out_(out), name_(name) {
        out_ += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
    }
    // Writes `name{labels} value`, or `name value` when the labels are empty, as the broker gauges
    // below pass them.
    void sample(const QByteArray& labels, double value) {
        out_ += name_;
        if (!labels.isEmpty())
            out_ += '{' + labels + '}';
        out_ += ' ' + value_text(value) + '\n';
    }

private:
    QByteArray& out_;
    QByteArray name_;
};

// The labels always come in the same order: tag, line, series. Each value is escaped.
QByteArray drive_labels(const DriveWatch& drive) {
    return "tag=\"" + escaped(drive.tag) + "\",line=\"" + escaped(drive.line) + "\",series=\"" +
           escaped(drive.series) + '"';
}

} // namespace

QByteArray service_metrics(const PlantService& service, const std::optional<BrokerHealth>& broker) {
    QByteArray out;
    const auto& drives = service.drives();
    // Read once, so every age on one page is measured from the same instant.
    const qint64 now = LinePoller::now_ms();
    // The Family is taken by value, and building that argument has already written the header
    // before the drive loop runs.
    const auto each = [&](Family family, auto&& value) {
        for (const DriveWatch& drive : drives)
            if (const std::optional<double> v = value(drive))
                family.sample(drive_labels(drive), *v);
    };
    each(Family(out, "qmr_drive_up", "gauge", "Whether the drive answered its last poll."),
         [](const DriveWatch& d) { return std::optional<double>(d.answered ? 1 : 0); });
    each(Family(out, "qmr_drive_polls_total", "counter", "Polls the drive answered."),
         [](const DriveWatch& d) { return std::optional<double>(double(d.polls)); });
    each(Family(out, "qmr_drive_poll_failures_total", "counter", "Polls the drive did not answer."),
         [](const DriveWatch& d) { return std::optional<double>(double(d.failures)); });
    each(Family(out, "qmr_drive_polls_scheduled_total", "counter",
                "Polls due by the rate while the line was being polled."),
         [](const DriveWatch& d) { return std::optional<double>(double(d.scheduled)); });
    each(Family(out, "qmr_drive_last_answer_age_seconds", "gauge",
                "Time since the drive last answered; NaN before its first answer."),
         [now](const DriveWatch& d) {
             // Unlike the families that skip, a drive never heard still gets a sample here, NaN.
             // For example, now 10500 and last answer 8000 give 2.5.
             return std::optional<double>(d.last_answer_ms < 0 ? std::nan("")
                                                               : double(now - d.last_answer_ms) / 1000.0);
         });
    each(Family(out, "qmr_drive_status", "gauge",
                "The drive's status register: 1 forward, 2 reverse, 3 stopped, else waiting."),
         [](const DriveWatch& d) {
             // live[0] is the status register. There is no sample before the first answer or while
             // the register is NaN.
             return d.last_answer_ms < 0 || std::isnan(d.live[0]) ? std::nullopt
                                                                  : std::optional<double>(d.live[0]);
         });
    // Live value v is read from live[v + 1], because slot 0 holds the status.
    for (std::size_t v = 0; v < served_live_values.size(); ++v) {
        const LiveValueName& name = served_live_values[v];
        each(Family(out, name.metric, "gauge", name.help), [&](const DriveWatch& d) {
            const float value = d.live[v + 1];
            return d.last_answer_ms < 0 || std::isnan(value)
                       ? std::nullopt
                       // The drive's value as its decimals give it, not a float's tail.
                       : std::optional<double>(QByteArray::number(double(value), 'g', 7).toDouble() *
                                               name.scale);
        });
    }
    each(Family(out, "qmr_drive_last_backup_timestamp_seconds", "gauge",
                "When the drive's last good backup was taken (Unix time)."),
         [](const DriveWatch& d) {
             // Drives without a good backup yet get no sample.
             return d.last_backup ? std::optional<double>(double(d.last_backup->toSecsSinceEpoch()))
                                  : std::nullopt;
         });
    each(Family(out, "qmr_drive_backup_changed_parameters", "gauge",
                "Parameters that differed at the last backup from the one before."),
         [](const DriveWatch& d) {
             // A negative count means there is no comparison to report, so there is no sample.
             return d.changed_at_last_backup < 0 ? std::nullopt
                                                 : std::optional<double>(d.changed_at_last_backup);
         });
    each(Family(out, "qmr_drive_backup_stale", "gauge",
                "Whether the drive's last good backup is older than allowed."),
         [](const DriveWatch& d) { return std::optional<double>(d.stale ? 1 : 0); });

    // Unlike `each`, this emits one sample per line and never skips one.
    const auto lines = [&](Family family, auto&& value) {
        for (const LineStats& line : service.lines())
            family.sample("line=\"" + escaped(line.name) + '"', value(line));
    };
    lines(Family(out, "qmr_line_exchanges_total", "counter", "Polls sent on the line."),
          [](const LineStats& l) { return double(l.exchanges); });
    lines(Family(out, "qmr_line_exchange_seconds_total", "counter",
                 "Time the line spent on polls, request to result."),
          [](const LineStats& l) { return l.exchange_seconds; });
    lines(Family(out, "qmr_line_cycles_total", "counter", "Poll cycles started on the line."),
          [](const LineStats& l) { return double(l.cycles); });
    lines(Family(out, "qmr_line_cycles_missed_total", "counter",
                 "Ticks of the rate given up because the line could not catch up."),
          [](const LineStats& l) { return double(l.cycles_missed); });
    {
        // Every line gets all five kinds. A kind missing from its errors map is sampled as 0, so
        // the set of series stays fixed.
        Family errors(out, "qmr_line_errors_total", "counter",
                      "Failed polls on the line by kind: timeout, reply, exception, port, other.");
        for (const LineStats& line : service.lines())
            for (const char* kind : {"timeout", "reply", "exception", "port", "other"}) {
                const auto found = line.errors.find(QString::fromLatin1(kind));
                errors.sample("line=\"" + escaped(line.name) + "\",kind=\"" + kind + '"',
                              found == line.errors.end() ? 0 : double(found->second));
            }
    }
    {
        // Two samples under one header, told apart only by the result label.
        Family backups(out, "qmr_service_backups_total", "counter",
                       "Scheduled backups ended, by result.");
        backups.sample("result=\"ok\"", double(service.backups_done()));
        backups.sample("result=\"failed\"", double(service.backups_failed()));
    }
    // Without a broker, these three families are left out entirely, headers included.
    if (broker) {
        // The temporary Family writes its header, then a sample with empty labels and so no
        // braces.
        Family(out, "qmr_service_mqtt_connected", "gauge", "Whether the MQTT broker is connected.")
            .sample({}, broker->connected ? 1 : 0);
        Family(out, "qmr_service_events_waiting", "gauge",
               "Events not yet acknowledged by the broker.")
            .sample({}, double(broker->events_waiting));
        Family(out, "qmr_service_events_dropped_total", "counter",
               "Events dropped while the broker was away and the queue was full.")
            .sample({}, double(broker->events_dropped));
    }
    return out;
}
