/*
 * Stores the tool's remembered choices in one QSettings file and reads them back. The saved line
 * is validated, so a damaged or foreign value reads as never stored. The line fields and the
 * series share the "line" group; a window's geometry and side-window choices live under the
 * window's name, and the shown group lives under "main". sync forces pending changes to the file
 * and turns its status into a message.
 */
#include "SettingsStore.h"

namespace {

const QString line_group = QStringLiteral("line");

} // namespace

SettingsStore::SettingsStore() : settings_(QStringLiteral("qmr-tool"), QStringLiteral("qmr")) {}

std::optional<SavedLine> SettingsStore::line() const {
    // The port marks whether a line was ever stored; without it nothing else is read.
    if (!settings_.contains(line_group + QStringLiteral("/port")))
        return std::nullopt;
    SavedLine line;
    bool baud_ok = false, stop_ok = false, address_ok = false;
    line.port = settings_.value(line_group + QStringLiteral("/port")).toString();
    line.baud = settings_.value(line_group + QStringLiteral("/baud")).toInt(&baud_ok);
    const QString parity = settings_.value(line_group + QStringLiteral("/parity")).toString();
    line.stop_bits = settings_.value(line_group + QStringLiteral("/stop_bits")).toInt(&stop_ok);
    line.address = settings_.value(line_group + QStringLiteral("/address")).toInt(&address_ok);
    // Any field out of form refuses the whole line: a baud not above zero, a parity other than N,
    // E or O, stop bits other than 1 or 2, or an address outside 1..249.
    if (line.port.isEmpty() || !baud_ok || line.baud <= 0 || parity.size() != 1 ||
        !QStringLiteral("NEO").contains(parity) || !stop_ok ||
        (line.stop_bits != 1 && line.stop_bits != 2) || !address_ok || line.address < 1 ||
        line.address > 249)
        return std::nullopt;
    line.parity = parity.at(0).toLatin1();
    return line;
}

void SettingsStore::set_line(const SavedLine& line) {
    settings_.setValue(line_group + QStringLiteral("/port"), line.port);
    settings_.setValue(line_group + QStringLiteral("/baud"), line.baud);
    // Parity is stored as a one-letter string so it reads back as text.
    settings_.setValue(line_group + QStringLiteral("/parity"),
                       QString(QChar::fromLatin1(line.parity)));
    settings_.setValue(line_group + QStringLiteral("/stop_bits"), line.stop_bits);
    settings_.setValue(line_group + QStringLiteral("/address"), line.address);
}

QString SettingsStore::series() const {
    // The series is not validated: whatever text is stored comes back as is.
    return settings_.value(line_group + QStringLiteral("/series")).toString();
}

void SettingsStore::set_series(const QString& series) {
    settings_.setValue(line_group + QStringLiteral("/series"), series);
}

QByteArray SettingsStore::geometry(const QString& window) const {
    return settings_.value(window + QStringLiteral("/geometry")).toByteArray();
}

void SettingsStore::set_geometry(const QString& window, const QByteArray& geometry) {
    settings_.setValue(window + QStringLiteral("/geometry"), geometry);
}

QString SettingsStore::group() const {
    return settings_.value(QStringLiteral("main/group")).toString();
}

void SettingsStore::set_group(const QString& group) {
    settings_.setValue(QStringLiteral("main/group"), group);
}

QVariant SettingsStore::value(const QString& window, const QString& key) const {
    return settings_.value(window + u'/' + key);
}

void SettingsStore::set_value(const QString& window, const QString& key, const QVariant& value) {
    settings_.setValue(window + u'/' + key, value);
}

QString SettingsStore::sync() {
    settings_.sync();
    switch (settings_.status()) {
    case QSettings::NoError:
        return {};
    case QSettings::AccessError:
        return QStringLiteral("нет доступа к файлу настроек %1").arg(settings_.fileName());
    case QSettings::FormatError:
        return QStringLiteral("файл настроек %1 повреждён").arg(settings_.fileName());
    }
    // Reached only for a status outside the three handled above.
    return {};
}
