/*
 * Implements the series model: definitions make fresh records and name their values, the
 * communication tables map a parameter value to a speed or line format by list position and back,
 * and the series answers lookups through by_code_, an index into params that index() must build
 * before find() works. It also orders codes for display and converts between keypad text and raw
 * register values, scaling by the decimals.
 */
#include "DriveSeries.h"

#include <QRegularExpression>

ParamRecord ParamDef::record() const {
    // The record keeps a pointer to this definition, so it stays usable only while this ParamDef
    // stays where it is in its series.
    ParamRecord rec{address, 0, decimals, 0, kind, factory_value, min_value, max_value};
    rec.def = this;
    return rec;
}

QString ParamDef::meaning(quint16 raw) const {
    // Signed definitions are matched as two's complement: raw 65535 finds a meaning given for -1.
    const int value = is_signed ? int(qint16(raw)) : int(raw);
    for (const ValueMeaning& m : values)
        if (m.value == value)
            return m.text;
    return {};
}

std::optional<int> SeriesComm::baud(quint16 value) const {
    // The value is a position in bauds: with four speeds listed, 0 to 3 select one and 4 gives
    // nothing.
    if (value >= bauds.size())
        return std::nullopt;
    return bauds.at(value);
}

std::optional<SeriesComm::Format> SeriesComm::format(quint16 value) const {
    if (value >= formats.size())
        return std::nullopt;
    return formats.at(value);
}

std::optional<quint16> SeriesComm::speed_value(int baud) const {
    // indexOf takes the first match, so a speed listed twice maps back to its earlier value.
    const qsizetype at = bauds.indexOf(baud);
    return at < 0 ? std::nullopt : std::optional<quint16>(quint16(at));
}

std::optional<quint16> SeriesComm::format_value(const Format& format) const {
    const qsizetype at = formats.indexOf(format);
    return at < 0 ? std::nullopt : std::optional<quint16>(quint16(at));
}

QString speed_meaning(int baud) {
    return QStringLiteral("%1 бит/с").arg(baud);
}

QString format_meaning(const SeriesComm::Format& format) {
    const QString parity = format.parity == LineParity::Even  ? QStringLiteral("чётность")
                           : format.parity == LineParity::Odd ? QStringLiteral("нечётность")
                                                              : QStringLiteral("без контроля чётности");
    return parity + (format.stop_bits == 2 ? QStringLiteral(", 2 стоп-бита")
                                           : QStringLiteral(", 1 стоп-бит"));
}

const ParamDef* DriveSeries::find(const QString& code) const {
    const auto it = by_code_.constFind(code);
    return it == by_code_.cend() ? nullptr : &params[*it];
}

void DriveSeries::index() {
    by_code_.clear();
    for (std::size_t i = 0; i < params.size(); ++i) {
        // Each definition gets its back-pointer here; for a code listed twice the hash keeps the
        // later index.
        params[i].series = this;
        by_code_.insert(params[i].code, i);
    }
}

OrderedMap<ParamRecord> DriveSeries::records() const {
    OrderedMap<ParamRecord> out;
    for (const ParamDef& def : params)
        out.insert(def.code, def.record());
    return out;
}

CodeList DriveSeries::code_list() const {
    QStringList order;
    for (const ParamDef& def : params)
        if (def.shown_after.isEmpty())
            order << def.code;
    // The loader has made sure every shown_after names another code of the series and that
    // no two rows follow each other in a circle.
    for (bool moved = true; moved;) {
        moved = false;
        for (const ParamDef& def : params) {
            if (def.shown_after.isEmpty() || order.contains(def.code))
                continue;
            if (const qsizetype at = order.indexOf(def.shown_after); at >= 0) {
                order.insert(at + 1, def.code);
                moved = true;
            }
        }
    }
    CodeList list;
    // Codes beyond code_list_size are dropped; slots past the end of order keep CodeList's
    // default.
    for (qsizetype i = 0; i < order.size() && i < code_list_size; ++i)
        list.at(std::size_t(i)) = order.at(i);
    return list;
}

OrderedMap<QString> DriveSeries::descriptions() const {
    OrderedMap<QString> out;
    for (const ParamDef& def : params)
        out.insert(def.code, def.description);
    return out;
}

QString DriveSeries::group_of(const QString& code) const {
    // The first group whose id is a prefix wins: with "P0" listed before "P01", code "P012" falls
    // in "P0".
    for (const SeriesGroup& g : groups)
        if (code.startsWith(g.id))
            return g.id;
    return {};
}

const DriveSeries* series_of(const OrderedMap<ParamRecord>& records) {
    for (const auto& [code, rec] : records)
        if (rec.def)
            return rec.def->series;
    return nullptr;
}

std::optional<quint16> raw_from_keypad(const QString& text, int decimals, bool is_signed) {
    static const QRegularExpression shape(QStringLiteral("^(-?)([0-9]+)(?:\\.([0-9]+))?$"));
    const auto m = shape.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QString fraction = m.captured(3);
    // The fraction must have exactly `decimals` digits: for 2 decimals, "50" and "50.0" are
    // refused. Six whole digits at most keep toLongLong far from overflow.
    if (fraction.size() != decimals || m.captured(2).size() > 6)
        return std::nullopt;
    bool ok = false;
    // Dropping the point scales the text to raw units: "50.00" gives 5000.
    const qint64 whole = (m.captured(2) + fraction).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    const qint64 value = m.captured(1).isEmpty() ? whole : -whole;
    // A signed result is stored as two's complement: "-100" becomes 65436.
    if (is_signed ? (value < -32768 || value > 32767) : (value < 0 || value > 65535))
        return std::nullopt;
    return quint16(value);
}

QString keypad_text(quint16 raw, int decimals, bool is_signed) {
    const qint64 value = is_signed ? qint64(qint16(raw)) : qint64(raw);
    if (decimals == 0)
        return QString::number(value);
    // Padding to decimals + 1 digits keeps a leading zero: raw 5 with 2 decimals gives "005", then
    // "0.05"; signed raw 65436 with 1 decimal gives "-10.0".
    QString digits = QString::number(value < 0 ? -value : value).rightJustified(decimals + 1, u'0');
    digits.insert(digits.size() - decimals, u'.');
    return value < 0 ? u'-' + digits : digits;
}
