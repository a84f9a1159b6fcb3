/*
 * Builds a CommissioningReport from the drive's records. First come identity facts: series, line,
 * address and the series' fingerprint registers. One pass over the display codes then collects
 * values outside limits, parameters changed from factory, unwritten edits and, when asked, the
 * whole set. Live values from one poll become name and number texts. When the series describes a
 * history, the drive's fault journal is built from the record values as they stand. Parameter and
 * live value texts go through split_unit, which takes the unit off the description so it can
 * follow the number.
 */
#include "CommissioningReport.h"

#include "model/files/FaultJournal.h"
#include "model/files/JournalText.h"
#include "model/series/DriveSeries.h"
#include "model/line/DriveStatus.h"
#include "model/line/ParamSet.h"
#include "model/series/OutsideLimits.h"

#include <QHash>

#include <cmath>

namespace {

// A unit is a short word without blanks or digits after the description's last comma:
// "Гц", "%", "об/мин", "мГн".
bool looks_like_unit(const QString& text) {
    // At most eight characters, and no blank or digit, so a trailing clause such as ", при работе
    // от сети" stays in the description while "Время разгона 1, с" yields "с".
    if (text.isEmpty() || text.size() > 8)
        return false;
    for (const QChar c : text)
        if (c.isSpace() || c.isDigit())
            return false;
    return true;
}

QString with_unit(const QString& number, const QString& unit) {
    // An empty unit leaves the number bare, "3" rather than "3 ".
    return unit.isEmpty() ? number : number + u' ' + unit;
}

ReportParameter report_parameter(const QString& code, const ParamRecord& rec,
                                 const QLocale& locale) {
    const auto [text, unit] = split_unit(description_of(rec));
    // A read-only parameter prints "-" in the factory column instead of a value.
    const bool read_only = rec.kind == KindReadOnly;
    // A choice's value with its meaning: "8 (57600 бит/с)".
    return {code, text, with_unit(value_with_meaning(rec, rec.device_value, locale), unit),
            read_only ? QStringLiteral("-")
                      : with_unit(value_with_meaning(rec, rec.factory_value, locale), unit)};
}

QString live_number(float value, const QLocale& locale) {
    QLocale plain = locale;
    // Group separators are dropped so a reading such as 1500 prints as digits only; 'g' with 7
    // significant digits is about what a float holds.
    plain.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return plain.toString(double(value), 'g', 7);
}

} // namespace

std::pair<QString, QString> split_unit(const QString& description) {
    const QString trimmed = description.trimmed();
    const qsizetype comma = trimmed.lastIndexOf(u',');
    // A comma at position 0 would leave an empty description, so it counts as no unit.
    if (comma > 0) {
        const QString unit = trimmed.mid(comma + 1).trimmed();
        if (looks_like_unit(unit))
            return {trimmed.left(comma).trimmed(), unit};
    }
    // A description with no comma, or with a tail that is not a unit, comes back whole with an
    // empty unit.
    return {trimmed, QString()};
}

CommissioningReport make_commissioning_report(const CodeList& codes,
                                              const OrderedMap<ParamRecord>& records,
                                              const QString& line, int address,
                                              const QDateTime& made_at,
                                              const std::optional<LiveValues>& live, bool whole_set,
                                              const QLocale& locale) {
    CommissioningReport report;
    const DriveSeries* series = series_of(records);
    // Records that name no series are reported as QMR.
    report.device = series ? series->name : QStringLiteral("QMR");
    report.line = line;
    report.address = address;
    report.made_at = made_at;
    report.identity = {{QStringLiteral("Серия"), report.device},
                       {QStringLiteral("Линия"), line},
                       {QStringLiteral("Адрес ПЧ"), QString::number(address)}};
    // What tells this drive from another of its series, as the drive reported it: one line,
    // so that a short report stays on one page.
    QStringList fingerprint;
    if (series)
        for (const QString& code : series->fingerprint)
            if (records.contains(code))
                fingerprint << code + u' ' + report_parameter(code, records.at(code), locale).value;
    if (!fingerprint.isEmpty())
        report.identity << ReportFact{QStringLiteral("Идентификация"),
                                      fingerprint.join(QStringLiteral(" · "))};
    // Keyed by code so the loop below finds each parameter's limit once; QHash::insert lets a
    // later entry for the same code replace an earlier one.
    QHash<QString, OutsideLimit> outside;
    for (OutsideLimit& o : drive_values_outside_limits(records))
        outside.insert(o.code, std::move(o));
    for (const QString& code : codes) {
        // The code list ends at its first empty entry; anything after it is ignored.
        if (code.isEmpty())
            break;
        // No contains() check here: every listed code is expected to be in the records.
        const ParamRecord& rec = records.at(code);
        if (const auto o = outside.constFind(code); o != outside.cend())
            report.outside_limits << QStringLiteral("%1 %2: %3").arg(
                code, description_of(rec), outside_limit_text(*o, rec, rec.device_value, locale));
        const bool writable = rec.kind != KindReadOnly;
        // Changed (drive against factory) and unwritten (edit against drive) are counted
        // independently, so one parameter can add to both.
        if (writable && rec.device_value != rec.factory_value)
            report.changed << report_parameter(code, rec, locale);
        if (writable && rec.edited_value != rec.device_value)
            ++report.unwritten_edits;
        if (whole_set)
            report.all << report_parameter(code, rec, locale);
    }
    if (live) {
        const QStringList names = live_value_names();
        // Slot 0 is the status word, given as the monitor's text; slots 1 onward are numbers,
        // named by live_value_names at the same index.
        report.live << ReportLiveValue{names.at(0), status_text((*live)[0])};
        for (std::size_t i = 1; i < live->size(); ++i) {
            // NaN marks a slot the series does not provide, which leaves it out of the report.
            if (std::isnan((*live)[i]))
                continue; // the series has no such value
            // The live value names carry a unit after a comma as descriptions do, so the same
            // split applies.
            const auto [name, unit] = split_unit(names.at(qsizetype(i)));
            report.live << ReportLiveValue{name, with_unit(live_number((*live)[i], locale), unit)};
        }
    }
    if (series && series->history) {
        // What the drive holds now: its own journal, how long ago by its power-on total.
        const HistorySnapshot now = HistorySnapshot::from_values(
            *series->history,
            [&](const QString& code) -> std::optional<quint16> {
                // A register the records lack gives nullopt rather than zero, so the snapshot can
                // tell it from a real value.
                if (!records.contains(code))
                    return std::nullopt;
                return records.at(code).device_value;
            },
            made_at.toUTC(), {});
        // The journal holds only this one snapshot, put through FaultJournal::merge with no
        // earlier ones, so report_rows sees the drive's journal as of made_at.
        const DriveJournal journal{{}, address, {}, FaultJournal::merge(*series->history, {now})};
        report.has_journal = true;
        report.faults = JournalText::report_rows(*series->history, journal);
    }
    return report;
}
