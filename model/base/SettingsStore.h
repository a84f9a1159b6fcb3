#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <optional>

// The line last connected to, as the connection panel chose it.
struct SavedLine {
    QString port;
    int baud = 57600;
    char parity = 'N'; // 'N', 'E' or 'O'
    int stop_bits = 1; // 1 or 2
    int address = 1;
    bool operator==(const SavedLine&) const = default;
};

// What the tool remembers between runs, in the user's settings file (on Linux
// $XDG_CONFIG_HOME/qmr-tool/qmr.conf): the line, the windows' places and sizes, the group
// shown and the side windows' own choices. Values that do not read back as such (a file
// edited by hand, a newer version) are taken as never stored.
class SettingsStore {
public:
    SettingsStore();

    std::optional<SavedLine> line() const;
    void set_line(const SavedLine& line);

    // A window's QWidget::saveGeometry(), by the window's name; empty when none is stored.
    QByteArray geometry(const QString& window) const;
    void set_geometry(const QString& window, const QByteArray& geometry);

    // The drive series chosen for the line ("QMR", "HTW"); empty when none is stored.
    QString series() const;
    void set_series(const QString& series);

    // The group list's text ("Все парметры", "P0", …); empty when none is stored.
    QString group() const;
    void set_group(const QString& group);

    // A side window's own choice, by window and key.
    QVariant value(const QString& window, const QString& key) const;
    void set_value(const QString& window, const QString& key, const QVariant& value);

    // Writes what is pending to the file now; the reason when that failed, empty otherwise.
    QString sync();

private:
    QSettings settings_;
};
