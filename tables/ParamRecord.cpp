/*
 * Turns raw register contents into grid text by dividing by ten to the power of the record's
 * decimals, and lists a record's eight slots in their fixed order.
 */
#include "ParamRecord.h"

#include <cmath>

QString format_raw(quint16 raw, quint16 decimals, bool as_signed, const QLocale& locale) {
    // With decimals 2, raw 65535 shows 655.35 unsigned and -0.01 signed, using the locale's
    // separator.
    const double value = as_signed ? double(qint16(raw)) : double(raw);
    // Register values are shown as the drive's keypad shows them: no thousands grouping.
    QLocale plain = locale;
    plain.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return plain.toString(value / std::pow(10.0, decimals), 'f', decimals);
}

QString format_slot(const ParamRecord& rec, quint16 raw, const QLocale& locale) {
    return format_raw(raw, rec.decimals, rec.kind == KindSigned, locale);
}

std::vector<quint16> record_slots(const ParamRecord& rec) {
    return {rec.address, rec.device_value,  rec.decimals,  rec.edited_value,
            rec.kind,    rec.factory_value, rec.min_value, rec.max_value};
}
