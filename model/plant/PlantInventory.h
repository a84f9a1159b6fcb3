#pragma once

#include "modbus/LineSettings.h"
#include "model/plant/PlantServiceSettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// One drive of a plant: the plant's own name for it and where it answers.
struct PlantDrive {
    QString tag;        // unique in the plant
    int address = 1;    // 1..247, unique on its line
    QString series;     // the drive series' name, as the series files name it
    QString reference;  // a configuration file the drive should match; empty: none
    QStringList ignore; // codes left out of comparisons (PD02 differs on every drive of a line)
};

// One line of a plant: a serial port or a gateway, and the drives on it.
struct PlantLine {
    QString name; // unique in the plant
    // "/dev/serial/by-id/…", "/dev/ttyUSB0", "tcp://HOST[:PORT]" or "rtu+tcp://HOST:PORT".
    QString port;
    // The serial side's speed and format. On a gateway they are the gateway's own, kept as
    // information: the master's requests do not depend on them. 0 / empty: not known.
    int baud = 0;
    SerialParity parity = SerialParity::None;
    SerialStopBits stop_bits = SerialStopBits::One;
    bool format_known = false;
    int timeout_ms = 0; // a drive's reply time-out on this line; 0: the usual one
    std::vector<PlantDrive> drives;

    bool gateway() const;
    // "8E1"; empty when the format is not known.
    QString format_text() const;
    // How to reach drive `address` on this line: the usual reply time-out (1.5 s, a gateway
    // 1 s more) unless the line names its own.
    LineSettings settings(int address) const;
};

struct PlantInventory {
    QString title;
    std::vector<PlantLine> lines;
    // How the plant is served unattended; `has_service`: the file has a "service" block.
    PlantServiceSettings service;
    bool has_service = false;

    int drive_count() const;
    // The drive with `tag` and its line; nullopt when the plant has no such drive.
    struct Place {
        const PlantLine* line;
        const PlantDrive* drive;
    };
    std::optional<Place> find(const QString& tag) const;
    // The drive at `address` on the line of `port` (a serial port also by another name of the
    // same device); null when the plant has none there.
    const PlantDrive* drive_at(const QString& port, int address) const;
};

// What reading an inventory gave: the inventory, or every error found (never half of it).
struct PlantInventoryLoad {
    std::optional<PlantInventory> inventory;
    QStringList errors; // in Russian, each naming the file and the line and tag it is about

    bool ok() const { return inventory.has_value(); }
};

// The file format's version this build reads and writes.
inline constexpr int plant_inventory_format = 1;

// Reads an inventory strictly: unknown keys, a missing or ill-typed value, two drives with one
// address on a line, a duplicate tag or line name or port, a series not in `known_series`
// (compared without case) are errors. `file` names the file in the messages.
PlantInventoryLoad parse_plant_inventory(const QByteArray& text, const QString& file,
                                         const QStringList& known_series);
// The same from a file: a regular file of at most max_plant_inventory_bytes.
PlantInventoryLoad read_plant_inventory(const QString& path, const QStringList& known_series);
inline constexpr qint64 max_plant_inventory_bytes = 4 * 1024 * 1024;

// The inventory as its file holds it, one drive a line, readable by parse_plant_inventory.
QByteArray plant_inventory_json(const PlantInventory& inventory);
