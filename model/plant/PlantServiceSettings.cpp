/*
 * Reads the optional "service" block of an inventory into PlantServiceSettings. Each key is
 * checked against a fixed list, and each value against its type and range. Every problem is
 * collected rather than stopping at the first, and settings come back only when no problem was
 * added. parse_duration turns the two duration keys' text into seconds.
 */
#include "PlantServiceSettings.h"

#include <QRegularExpression>

std::optional<qint64> parse_duration(const QString& text) {
    // One to nine digits, an optional unit and surrounding spaces. Nine digits keep count times
    // 86400 far below the range of qint64. "15m" gives 15 × 60 = 900 and "90" gives 90.
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d{1,9})\\s*([smhd]?)\\s*$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 count = match.captured(1).toLongLong();
    const QString unit = match.captured(2);
    const qint64 scale = unit == u"d" ? 86400 : unit == u"h" ? 3600 : unit == u"m" ? 60 : 1;
    // A zero such as "0h" is refused; a sign never matches the pattern.
    if (count <= 0)
        return std::nullopt;
    return count * scale;
}

namespace {

QString quoted(const QString& key) {
    return QStringLiteral("«%1»").arg(key);
}

} // namespace

std::optional<PlantServiceSettings> read_service_settings(const QJsonObject& object,
                                                          QStringList* errors) {
    PlantServiceSettings settings;
    // *errors may already hold the caller's entries, so only the ones added here decide the
    // result.
    const qsizetype before = errors->size();
    const QStringList known{QStringLiteral("poll_ms"),      QStringLiteral("mqtt"),
                            QStringLiteral("prefix"),       QStringLiteral("client_id"),
                            QStringLiteral("mqtt_settings"), QStringLiteral("metrics"),      QStringLiteral("backup_every"),
                            QStringLiteral("stale_after")};
    // An unknown key is reported, but the known keys are still read.
    for (const QString& key : object.keys())
        if (!known.contains(key))
            *errors << QStringLiteral("неизвестный ключ %1").arg(quoted(key));
    if (const QJsonValue poll = object.value(QStringLiteral("poll_ms")); !poll.isUndefined()) {
        const double ms = poll.toDouble(-1);
        // Only a JSON number that is whole and from 100 to 3600000 is taken: 1500.5, 50 and the
        // string "1000" are each reported.
        if (!poll.isDouble() || ms != double(qint64(ms)) || ms < 100 || ms > 3600000)
            *errors << QStringLiteral("%1: ожидается целое число от 100 до 3600000")
                           .arg(quoted(QStringLiteral("poll_ms")));
        else
            settings.poll_ms = int(ms);
    }
    // An absent key leaves the default. A non-string is reported, and a string is kept trimmed.
    const auto text = [&](const QString& key, QString& to) {
        const QJsonValue value = object.value(key);
        if (value.isUndefined())
            return;
        if (!value.isString())
            *errors << QStringLiteral("%1: ожидается строка").arg(quoted(key));
        else
            to = value.toString().trimmed();
    };
    text(QStringLiteral("mqtt"), settings.mqtt);
    text(QStringLiteral("prefix"), settings.prefix);
    text(QStringLiteral("client_id"), settings.client_id);
    text(QStringLiteral("mqtt_settings"), settings.mqtt_settings);
    text(QStringLiteral("metrics"), settings.metrics);
    // A duration reads as text first, so a non-string is reported by text. An empty or all-blank
    // string keeps the default of 0.
    const auto duration = [&](const QString& key, qint64& to) {
        QString value;
        text(key, value);
        if (value.isEmpty())
            return;
        if (const auto seconds = parse_duration(value))
            to = *seconds;
        else
            *errors << QStringLiteral("%1: ожидается длительность вида 90s, 15m, 12h или 7d")
                           .arg(quoted(key));
    };
    duration(QStringLiteral("backup_every"), settings.backup_every_s);
    duration(QStringLiteral("stale_after"), settings.stale_after_s);
    if (errors->size() != before)
        return std::nullopt;
    return settings;
}
