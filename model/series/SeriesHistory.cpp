/*
 * Formats and looks up the parts of a series history: fault texts, the list of register codes,
 * field roles, and raw values scaled by powers of ten.
 */
#include "SeriesHistory.h"

#include <cmath>

QString SeriesHistory::fault_text(int code) const {
    const QString text = fault_texts.value(code);
    // A code whose text is present but empty also falls back to the number.
    return text.isEmpty() ? QStringLiteral("код %1").arg(code) : text;
}

QStringList SeriesHistory::codes() const {
    QStringList out;
    for (const auto* total : {&run_time, &power_on_time, &energy})
        if (*total)
            out << (*total)->code;
    for (const FaultSlot& slot : faults)
        out << slot.code << slot.context;
    return out;
}

int SeriesHistory::field_of(HistoryRole role) const {
    for (qsizetype i = 0; i < fields.size(); ++i)
        if (fields.at(i).role == role)
            return int(i);
    return -1;
}

double history_value(quint16 raw, int decimals) {
    // 3 decimals on raw 12345 give 12.345; 0 decimals give the raw number.
    return raw / std::pow(10.0, decimals);
}

QString history_text(quint16 raw, int decimals) {
    return QString::number(history_value(raw, decimals), 'f', decimals);
}
