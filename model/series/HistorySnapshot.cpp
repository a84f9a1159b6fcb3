/*
 * Asks the lookup for each register the series history names: the three totals, then the fault
 * slots in order, turning each filled slot into a record.
 */
#include "HistorySnapshot.h"

HistorySnapshot HistorySnapshot::from_values(
    const SeriesHistory& history,
    const std::function<std::optional<quint16>(const QString& code)>& value,
    const QDateTime& when, const QString& source) {
    HistorySnapshot s;
    s.when = when;
    s.source = source;
    const auto total = [&](const std::optional<HistoryTotal>& t) -> std::optional<quint16> {
        return t ? value(t->code) : std::nullopt;
    };
    s.totals = {total(history.run_time), total(history.power_on_time), total(history.energy)};
    for (const FaultSlot& slot : history.faults) {
        const std::optional<quint16> code = value(slot.code);
        // A slot code the lookup lacks ends the list just as code 0 does.
        if (!code || *code == 0)
            break;
        FaultRecord record{*code, {}};
        for (const QString& c : slot.context) {
            const std::optional<quint16> v = value(c);
            // Returns at once: this record is dropped and the earlier ones are kept.
            if (!v)
                return s;
            record.context.push_back(*v);
        }
        s.faults.push_back(std::move(record));
    }
    return s;
}
