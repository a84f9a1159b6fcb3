/*
 * Renders merged fault journals three ways: text for a person, a JSON object for scripts, and
 * four-cell rows for a report. Each DriveJournal keeps its histories oldest first, and every
 * renderer walks them from the last to the first so the newest history leads, while the faults
 * inside one history keep their stored order. Stored raw values become numbers in the series'
 * units through history_value or history_text with the field's or total's decimals, and number()
 * trims them for display. People see local times to the minute, JSON gets UTC with seconds, and an
 * empty source always stands for the drive itself ("ПЧ").
 */
#include "JournalText.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// Local time to the minute, the form of every time a person reads here; JSON uses iso() instead.
QString local_time(const QDateTime& when) {
    return when.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

// UTC with a literal Z and seconds, so the JSON times do not depend on the machine's time zone.
QString iso(const QDateTime& when) {
    return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

// Empty when the row did not read the total or the series defines no such total; otherwise the raw
// register value is scaled by the total's decimals.
std::optional<double> in_units(std::optional<quint16> raw, const std::optional<HistoryTotal>& total) {
    if (!raw || !total)
        return std::nullopt;
    return history_value(*raw, total->decimals);
}

QString with_unit(const QString& number, const QString& unit) {
    return unit.isEmpty() ? number : number + u' ' + unit;
}

// Zero and growth get a "+"; a negative value already carries its "-" from number(). Example: 300
// gives "+300", -2.5 gives "-2.5".
QString signed_number(double value, int decimals) {
    return (value >= 0 ? QStringLiteral("+") : QString()) + JournalText::number(value, decimals);
}

} // namespace

// Formats with exactly `decimals` places, then drops the zeros after the point and a bare point:
// 12.50 with 2 decimals gives "12.5", 3.00 gives "3". Only text with a point is trimmed, so 100
// with 0 decimals stays "100". A small negative that rounds away, -0.04 with 1 decimal, gives
// "-0.0", then "-0", and is shown as "0".
QString JournalText::number(double value, int decimals) {
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(u'.')) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    return text == u"-0" ? QStringLiteral("0") : text;
}

QString JournalText::context_text(const SeriesHistory& history, const FaultRecord& record) {
    QStringList parts;
    // Values and fields are paired by index and the loop stops at the shorter list, so a value
    // without a field, or a field without a value, is left out.
    for (std::size_t i = 0; i < record.context.size() && i < std::size_t(history.fields.size());
         ++i) {
        const HistoryField& f = history.fields.at(qsizetype(i));
        parts << f.name + u' ' + with_unit(history_text(record.context[i], f.decimals), f.unit);
    }
    return parts.join(QStringLiteral(" · "));
}

QString JournalText::when_text(const JournalEntry& entry) {
    QString text;
    if (entry.not_later_than)
        text = QStringLiteral("не позже %1").arg(local_time(*entry.not_later_than));
    // The hours part follows the date after a space, or stands alone when no date is known; with
    // neither, a fixed "unknown" text is returned rather than an empty string.
    if (entry.power_on_hours_ago)
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) +
                QStringLiteral("(%1 ч включения назад)").arg(number(*entry.power_on_hours_ago, 1));
    return text.isEmpty() ? QStringLiteral("когда — неизвестно") : text;
}

QString JournalText::source_text(const QString& source) {
    // A backup is shown by its file name only; JSON keeps the path as stored.
    return source.isEmpty() ? QStringLiteral("ПЧ") : QFileInfo(source).fileName();
}

QString JournalText::text(const SeriesHistory& history, const DriveJournal& journal) {
    QString out = QStringLiteral("%1: журнал ошибок, новые сверху\n").arg(journal.drive);
    // A drive that did not read still lists what its backups gave; this line only precedes them.
    if (!journal.error.isEmpty())
        out += QStringLiteral("  ПЧ не прочитан (%1): только резервные копии\n").arg(journal.error);
    if (journal.histories.empty())
        return out + QStringLiteral("  Ни ПЧ, ни резервные копии журнала не дали.\n");
    // Counts n down from size-1 to 0 without the unsigned index wrapping, so the newest history is
    // printed first; its number n+1 counts from the oldest, which is history 1.
    for (std::size_t n = journal.histories.size(); n-- > 0;) {
        const DriveHistory& h = journal.histories[n];
        // With a single history there is no heading line.
        if (journal.histories.size() > 1) {
            out += QStringLiteral("История %1 (%2 — %3)").arg(n + 1).arg(local_time(h.from),
                                                                        local_time(h.to));
            // The board's faults before the replacement are in the next older history, numbered n,
            // since this one is n+1.
            if (h.power_on_before)
                out += QStringLiteral(": время включения питания пошло назад (%1 → %2 ч) — "
                                      "заменена плата управления, ошибки прежней — в истории %3")
                           .arg(number(*h.power_on_before, 1),
                                h.power_on_after ? number(*h.power_on_after, 1) : QStringLiteral("?"))
                           .arg(n);
            out += u'\n';
        }
        if (h.faults.empty())
            out += QStringLiteral("  Ошибок нет.\n");
        for (const JournalEntry& e : h.faults) {
            // The gap note goes above the fault it concerns: the first one seen after the unseen
            // stretch.
            if (e.gap_before)
                out += QStringLiteral("  … перед этим могли быть ошибки, не попавшие ни в одну копию\n");
            out += QStringLiteral("  %1  %2  впервые замечена %3 (%4)\n")
                       .arg(history.fault_text(e.record.code), when_text(e),
                            local_time(e.first_seen), source_text(e.first_source));
            out += QStringLiteral("      %1\n").arg(context_text(history, e.record));
        }
        if (!h.totals.empty()) {
            out += QStringLiteral("  Счётчики:\n");
            for (const TotalsRow& row : h.totals) {
                QStringList parts;
                // Adds nothing for a total the series lacks or the row did not read; the growth in
                // brackets only when the row has one.
                const auto part = [&](const QString& name, const std::optional<HistoryTotal>& t,
                                      std::optional<quint16> raw, std::optional<double> delta) {
                    const auto v = in_units(raw, t);
                    if (!v)
                        return;
                    QString p = name + u' ' + with_unit(number(*v, t->decimals),
                                                        t->unit.isEmpty() ? QString() : t->unit);
                    if (delta)
                        p += QStringLiteral(" (%1)").arg(signed_number(*delta, t->decimals));
                    parts << p;
                };
                part(QStringLiteral("работа"), history.run_time, row.totals.run_time, row.run_time_delta);
                part(QStringLiteral("включение"), history.power_on_time, row.totals.power_on_time,
                     row.power_on_time_delta);
                part(QStringLiteral("энергия"), history.energy, row.totals.energy, row.energy_delta);
                out += QStringLiteral("    %1  %2  (%3)\n")
                           .arg(local_time(row.when), parts.join(QStringLiteral(", ")),
                                source_text(row.source));
            }
        }
    }
    return out;
}

// The newest history needs at least two totals rows, because a row's deltas are its growth over
// the row before; the last row of that history is reported. Run time is shown unsigned and energy
// signed; power-on growth is not reported.
QString JournalText::since_last_text(const SeriesHistory& history, const DriveJournal& journal) {
    if (journal.histories.empty() || journal.histories.back().totals.size() < 2)
        return {};
    const TotalsRow& row = journal.histories.back().totals.back();
    QStringList parts;
    if (row.run_time_delta && history.run_time)
        parts << QStringLiteral("%1 ч работы").arg(number(*row.run_time_delta, history.run_time->decimals));
    if (row.energy_delta && history.energy)
        parts << QStringLiteral("энергия %1").arg(signed_number(*row.energy_delta, history.energy->decimals));
    return parts.isEmpty() ? QString()
                           : QStringLiteral("с прошлого снимка: ") + parts.join(QStringLiteral(", "));
}

// Faults of every drive are collected first and sorted afterwards, whereas histories and totals
// are appended in loop order: drive after drive, newest history first.
QJsonObject JournalText::json(const QString& series, const SeriesHistory& history,
                              const std::vector<DriveJournal>& journals) {
    // Keeps first_seen beside the built object so the sort below compares times without reading
    // the ISO text back.
    struct Fault {
        QDateTime first_seen;
        QJsonObject object;
    };
    std::vector<Fault> faults;
    QJsonArray histories, totals, drives;
    for (const DriveJournal& j : journals) {
        // "read" is true exactly when the drive has no error text.
        QJsonObject drive{{"drive", j.drive}, {"read", j.error.isEmpty()}};
        if (j.address)
            drive.insert("address", *j.address);
        if (!j.error.isEmpty())
            drive.insert("error", j.error);
        drives.append(drive);
        for (std::size_t n = j.histories.size(); n-- > 0;) {
            const DriveHistory& h = j.histories[n];
            // The same numbering as text(): 1 is the oldest history.
            const int number = int(n) + 1;
            QJsonObject ho{{"drive", j.drive}, {"history", number}, {"from", iso(h.from)},
                           {"to", iso(h.to)}};
            if (h.power_on_before) {
                ho.insert("power_on_before", *h.power_on_before);
                // Written as null when unknown, so "power_on_after" is present whenever
                // "power_on_before" is.
                ho.insert("power_on_after", h.power_on_after ? QJsonValue(*h.power_on_after)
                                                             : QJsonValue());
            }
            histories.append(ho);
            for (const JournalEntry& e : h.faults) {
                QJsonArray context;
                for (std::size_t i = 0;
                     i < e.record.context.size() && i < std::size_t(history.fields.size()); ++i) {
                    const HistoryField& f = history.fields.at(qsizetype(i));
                    QJsonObject c{{"name", f.name},
                                  {"value", history_value(e.record.context[i], f.decimals)}};
                    if (!f.unit.isEmpty())
                        c.insert("unit", f.unit);
                    context.append(c);
                }
                QJsonObject o{{"drive", j.drive},
                              {"history", number},
                              {"code", int(e.record.code)},
                              {"context", context},
                              {"first_seen", iso(e.first_seen)},
                              {"source", e.first_source.isEmpty() ? QStringLiteral("ПЧ")
                                                                  : e.first_source}};
                if (j.address)
                    o.insert("address", *j.address);
                // "text" only when the series has a text for this code; a script otherwise has
                // just "code".
                if (history.fault_texts.contains(e.record.code))
                    o.insert("text", history.fault_texts.value(e.record.code));
                if (e.not_later_than)
                    o.insert("not_later_than", iso(*e.not_later_than));
                if (e.power_on_hours_ago)
                    o.insert("power_on_hours_ago", *e.power_on_hours_ago);
                if (e.gap_before)
                    o.insert("gap_before", true);
                faults.push_back({e.first_seen, o});
            }
            for (const TotalsRow& row : h.totals) {
                QJsonObject t{{"drive", j.drive}, {"history", number}, {"when", iso(row.when)},
                              {"source", row.source.isEmpty() ? QStringLiteral("ПЧ") : row.source}};
                // The value and its delta key are written together, the delta as null when absent;
                // a total without a value gets neither key.
                const auto put = [&](const char* key, const std::optional<HistoryTotal>& total,
                                     std::optional<quint16> raw, std::optional<double> delta,
                                     const char* delta_key) {
                    if (const auto v = in_units(raw, total)) {
                        t.insert(QLatin1String(key), *v);
                        t.insert(QLatin1String(delta_key), delta ? QJsonValue(*delta) : QJsonValue());
                    }
                };
                put("run_time", history.run_time, row.totals.run_time, row.run_time_delta,
                    "run_time_delta");
                put("power_on_time", history.power_on_time, row.totals.power_on_time,
                    row.power_on_time_delta, "power_on_time_delta");
                put("energy", history.energy, row.totals.energy, row.energy_delta, "energy_delta");
                totals.append(t);
            }
        }
    }
    // Newest first over every drive; the order within one drive (newest first) stays.
    std::stable_sort(faults.begin(), faults.end(), [](const Fault& a, const Fault& b) {
        // Ties on first_seen keep the collected order: drives in the order of `journals`, and the
        // stored order within one drive.
        return a.first_seen > b.first_seen;
    });
    QJsonArray fault_array;
    for (const Fault& f : faults)
        fault_array.append(f.object);
    return {{"series", series},
            {"faults", fault_array},
            {"histories", histories},
            {"totals", totals},
            {"drives", drives}};
}

// Faults of each history, newest history first, four cells per row. The replaced-board row follows
// the faults of the history it opens, so it separates them from the older board's faults below; it
// carries only the date, its last two cells empty.
std::vector<QStringList> JournalText::report_rows(const SeriesHistory& history,
                                                   const DriveJournal& journal) {
    std::vector<QStringList> rows;
    for (std::size_t n = journal.histories.size(); n-- > 0;) {
        const DriveHistory& h = journal.histories[n];
        for (const JournalEntry& e : h.faults)
            rows.push_back({history.fault_text(e.record.code), when_text(e),
                            e.first_seen.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")),
                            context_text(history, e.record)});
        if (h.power_on_before)
            rows.push_back({QStringLiteral("—"),
                            QStringLiteral("%1: заменена плата управления; ниже — ошибки прежней")
                                .arg(h.from.toLocalTime().toString(QStringLiteral("dd.MM.yyyy"))),
                            {}, {}});
    }
    return rows;
}
