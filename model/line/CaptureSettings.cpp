/*
 * Turns the engineer's text into capture settings and back. A trigger phrase becomes a
 * CaptureTrigger, a comma list becomes the six chosen live values, and text() spells a trigger out
 * again. Both parsers look names up in capture_value_keys(), and on failure return nullopt with
 * the reason left in `error`.
 */
#include "CaptureSettings.h"

#include "model/files/TrendStore.h"

#include <QLocale>
#include <QRegularExpression>

// The order matters: a key's index is its slot in CaptureSettings::values, and that index plus one
// is the number a trigger stores.
QList<QString> capture_value_keys() {
    return {QStringLiteral("udc"),  QStringLiteral("uout"),   QStringLiteral("iout"),
            QStringLiteral("pout"), QStringLiteral("torque"), QStringLiteral("freq")};
}

std::optional<CaptureTrigger> CaptureTrigger::parse(const QString& text, QString* error) {
    const QString t = text.trimmed().toLower();
    CaptureTrigger trigger;
    if (t == u"now")
        return trigger;
    if (t == u"manual") {
        trigger.kind = Kind::Manual;
        return trigger;
    }
    if (t == u"status") {
        trigger.kind = Kind::Status;
        return trigger;
    }
    // The first '<' or '>' splits name from level. A result of 0 (nothing before it) or -1
    // (neither sign) ends in the error below.
    const qsizetype at = t.indexOf(QRegularExpression(QStringLiteral("[<>]")));
    const QString keys = capture_value_keys().join(QStringLiteral(", "));
    if (at <= 0) {
        *error = QStringLiteral("ожидается now, status или ИМЯ>УРОВЕНЬ, ИМЯ<УРОВЕНЬ (имена: %1)")
                     .arg(keys);
        return std::nullopt;
    }
    const qsizetype index = capture_value_keys().indexOf(t.left(at).trimmed());
    if (index < 0) {
        *error = QStringLiteral("нет значения «%1»; есть %2").arg(t.left(at).trimmed(), keys);
        return std::nullopt;
    }
    QString number = t.mid(at + 1).trimmed();
    number.replace(u',', u'.');
    bool ok = false;
    trigger.level = number.toDouble(&ok);
    if (!ok || number.isEmpty()) {
        *error = QStringLiteral("уровень «%1» не число").arg(t.mid(at + 1).trimmed());
        return std::nullopt;
    }
    // Kept one-based: "freq>5" finds index 5, so value becomes 6, the number text() looks up in
    // live_value_names().
    trigger.value = int(index) + 1;
    trigger.kind = t.at(at) == u'>' ? Kind::Rising : Kind::Falling;
    return trigger;
}

QString CaptureTrigger::text() const {
    switch (kind) {
    case Kind::Now:
        return QStringLiteral("сразу");
    case Kind::Manual:
        return QStringLiteral("вручную");
    case Kind::Status:
        return QStringLiteral("изменение статуса");
    case Kind::Rising:
    case Kind::Falling:
        break;
    }
    // The level shows up to seven significant digits in the default locale, without group
    // separators.
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return QStringLiteral("%1 %2 %3")
        .arg(live_value_names().value(value),
             kind == Kind::Rising ? QStringLiteral(">") : QStringLiteral("<"),
             locale.toString(level, 'g', 7));
}

std::optional<std::array<bool, 6>> CaptureSettings::parse_values(const QString& list,
                                                                 QString* error) {
    std::array<bool, 6> chosen{};
    const QString t = list.trimmed().toLower();
    // A text of commas only, such as ",,", is not empty here but splits into no names, so it
    // returns all six false.
    if (t.isEmpty() || t == u"all") {
        chosen.fill(true);
        return chosen;
    }
    const QList<QString> keys = capture_value_keys();
    for (const QString& name : t.split(u',', Qt::SkipEmptyParts)) {
        const qsizetype index = keys.indexOf(name.trimmed());
        if (index < 0) {
            *error = QStringLiteral("нет значения «%1»; есть %2")
                         .arg(name.trimmed(), keys.join(QStringLiteral(", ")));
            return std::nullopt;
        }
        chosen[std::size_t(index)] = true;
    }
    return chosen;
}
