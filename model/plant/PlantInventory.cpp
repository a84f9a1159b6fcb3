/*
 * Reads, checks and writes a plant inventory: a JSON object with a format version, an optional
 * title and service block, and a list of lines, each with a port, speed, format, time-out and
 * drives. parse_plant_inventory checks the document as a whole, hands each line to read_line and
 * each drive to read_drive, and all three report into one Errors collector instead of stopping, so
 * one pass lists every problem. Addresses are checked for uniqueness within a line in read_line;
 * line names, ports and tags are checked across the plant in parse_plant_inventory.
 * plant_inventory_json writes the reverse, in a layout parse_plant_inventory reads back.
 */
#include "PlantInventory.h"

#include "modbus/PortAddress.h"
#include "model/base/InputFile.h"
#include "model/base/JsonText.h"
#include "model/line/SeriesLine.h"
#include "model/series/SeriesCatalog.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <set>

namespace {

// The speeds a line may run at: those the connection panel offers, with every speed of the
// series the inventory may name.
QList<int> line_speeds(const QStringList& series) {
    // Starts from the speeds the panel offers with no series given, then appends each named
    // series' speeds not yet present, so the list has no repeats; a name the catalog does not find
    // adds nothing.
    QList<int> speeds = panel_speeds({});
    // The catalog is scanned on every call, and read_line calls this once for each line that gives
    // a speed.
    const QList<SeriesCatalog::Entry> found = SeriesCatalog::scan();
    for (const QString& name : series)
        if (const auto s = SeriesCatalog::find(found, name))
            for (const int baud : panel_speeds(s->comm))
                if (!speeds.contains(baud))
                    speeds << baud;
    return speeds;
}

// Wraps a name in guillemets, so an empty or space-padded name still shows in a message.
QString quoted(const QString& name) {
    return QStringLiteral("«%1»").arg(name);
}

// Collects the errors of one file, each with the place it is about.
class Errors {
public:
    explicit Errors(QString file) : file_(std::move(file)) {}

    // Each message starts with the file; `where` is inserted only when given, so file-wide
    // problems read "file: what" and placed ones "file: where: what".
    void add(const QString& where, const QString& what) {
        list_ << (where.isEmpty() ? QStringLiteral("%1: %2").arg(file_, what)
                                  : QStringLiteral("%1: %2: %3").arg(file_, where, what));
    }
    bool empty() const { return list_.isEmpty(); }
    const QStringList& list() const { return list_; }

private:
    QString file_;
    QStringList list_;
};

QString line_place(int index, const QString& name) {
    return name.isEmpty() ? QStringLiteral("линия %1").arg(index + 1)
                          : QStringLiteral("линия %1").arg(quoted(name));
}

// A drive is named after its line's place, by its 1-based position within the line or by its tag.
QString drive_place(const QString& line, int index, const QString& tag) {
    return tag.isEmpty() ? QStringLiteral("%1, ПЧ %2").arg(line).arg(index + 1)
                         : QStringLiteral("%1, ПЧ %2").arg(line, quoted(tag));
}

// Every key of `object` must be one of `known`.
void check_keys(const QJsonObject& object, const QStringList& known, const QString& where,
                Errors& errors) {
    // Reports every unknown key, not just the first; known keys are left to their own readers.
    for (const QString& key : object.keys())
        if (!known.contains(key))
            errors.add(where, QStringLiteral("неизвестный ключ %1").arg(quoted(key)));
}

// A string that must be there and not empty.
QString required_text(const QJsonObject& object, const QString& key, const QString& where,
                      Errors& errors) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined()) {
        errors.add(where, QStringLiteral("нет ключа %1").arg(quoted(key)));
        return {};
    }
    // A wrong type and a blank string get the same message; both this and the missing case return
    // an empty string, which callers treat as absent. Whitespace-only counts as blank, and the
    // value kept is trimmed, so " X " yields "X".
    if (!value.isString() || value.toString().trimmed().isEmpty()) {
        errors.add(where, QStringLiteral("%1: ожидается непустая строка").arg(quoted(key)));
        return {};
    }
    return value.toString().trimmed();
}

// A whole number in [low, high] when the key is there; `missing` otherwise.
std::optional<int> number(const QJsonObject& object, const QString& key, int low, int high,
                          const QString& where, Errors& errors, std::optional<int> missing) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return missing;
    // A non-number reads as a huge negative value, which the range test alone would already
    // reject.
    const double d = value.toDouble(-1e300);
    // The value must be integral and in bounds: 2.5 fails because qint64 truncates it to 2 and 2.0
    // differs from 2.5; 300 fails the address range 1..247. Failure gives nullopt, which both
    // callers turn into 0 with value_or.
    if (!value.isDouble() || d != double(qint64(d)) || d < low || d > high) {
        errors.add(where, QStringLiteral("%1: ожидается целое число от %2 до %3")
                              .arg(quoted(key))
                              .arg(low)
                              .arg(high));
        return std::nullopt;
    }
    return int(d);
}

void read_format(const QJsonObject& object, const QString& where, Errors& errors,
                 PlantLine& line) {
    const QJsonValue value = object.value(QStringLiteral("format"));
    if (value.isUndefined())
        return;
    // Only eight data bits are accepted; group 1 is the parity letter and group 2 the stop bits,
    // so "8E2" gives even parity and two stop bits.
    static const QRegularExpression pattern(QStringLiteral("^8([NEO])([12])$"));
    // A non-string converts to an empty string, which does not match, so both cases end in the one
    // message below.
    const auto match = pattern.match(value.toString());
    if (!value.isString() || !match.hasMatch()) {
        errors.add(where, QStringLiteral("%1: ожидается формат вида 8N1, 8E1, 8O1 или 8N2")
                              .arg(quoted(QStringLiteral("format"))));
        return;
    }
    const QChar parity = match.captured(1).at(0);
    line.parity = parity == u'E'   ? SerialParity::Even
                  : parity == u'O' ? SerialParity::Odd
                                   : SerialParity::None;
    line.stop_bits = match.captured(2) == u"2" ? SerialStopBits::Two : SerialStopBits::One;
    // Marks that the file gave a format, so plant_inventory_json writes the format back only then.
    line.format_known = true;
}

PlantDrive read_drive(const QJsonValue& value, const QString& where, const QStringList& series,
                      Errors& errors) {
    PlantDrive drive;
    // On error the default drive is still returned, so read_line pushes a placeholder and
    // positions stay counted.
    if (!value.isObject()) {
        errors.add(where, QStringLiteral("ожидается объект"));
        return drive;
    }
    const QJsonObject object = value.toObject();
    check_keys(object,
               {QStringLiteral("tag"), QStringLiteral("address"), QStringLiteral("series"),
                QStringLiteral("reference"), QStringLiteral("ignore")},
               where, errors);
    drive.tag = required_text(object, QStringLiteral("tag"), where, errors);
    // The tag names the drive's files in a snapshot and its backups: no path in it.
    if (drive.tag == u"." || drive.tag == u".." || drive.tag.startsWith(u'.') ||
        std::any_of(drive.tag.begin(), drive.tag.end(),
                    [](QChar c) { return c == u'/' || c == u'\\' || c.category() == QChar::Other_Control; }))
        errors.add(where, QStringLiteral("имя ПЧ не может начинаться с точки и содержать «/», «\\» "
                                         "или управляющие символы"));
    // A missing address is reported here because number() treats absence as allowed and silently
    // returns the fallback 0.
    if (!object.contains(QStringLiteral("address")))
        errors.add(where, QStringLiteral("нет ключа %1").arg(quoted(QStringLiteral("address"))));
    // 0 stands for no valid address: read_line leaves 0 out of its duplicate-address check, so a
    // bad address does not also report a clash.
    drive.address =
        number(object, QStringLiteral("address"), 1, 247, where, errors, 0).value_or(0);
    const QString name = required_text(object, QStringLiteral("series"), where, errors);
    if (!name.isEmpty()) {
        // The match ignores case, but the stored name takes the known list's spelling, so "abc"
        // against a known "ABC" is kept as "ABC".
        const auto known = std::find_if(series.begin(), series.end(), [&](const QString& s) {
            return s.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (known == series.end())
            errors.add(where, QStringLiteral("неизвестная серия ПЧ %1 (известны: %2)")
                                  .arg(quoted(name), series.join(QStringLiteral(", "))));
        else
            drive.series = *known;
    }
    // The reference is optional, but when the key is there it must be a non-blank string.
    if (object.contains(QStringLiteral("reference")))
        drive.reference = required_text(object, QStringLiteral("reference"), where, errors);
    const QJsonValue ignore = object.value(QStringLiteral("ignore"));
    if (!ignore.isUndefined()) {
        // Once one entry is bad, good stays false and later entries are no longer added; a
        // non-array gives an empty list, so the loop does not run and one error is reported. Codes
        // are trimmed and repeats dropped, keeping first-seen order.
        bool good = ignore.isArray();
        for (const QJsonValue& code : ignore.toArray()) {
            good = good && code.isString() && !code.toString().trimmed().isEmpty();
            if (good && !drive.ignore.contains(code.toString().trimmed()))
                drive.ignore << code.toString().trimmed();
        }
        if (!good)
            errors.add(where, QStringLiteral("%1: ожидается список кодов параметров")
                                  .arg(quoted(QStringLiteral("ignore"))));
    }
    return drive;
}

PlantLine read_line(const QJsonValue& value, int index, const QStringList& series,
                    Errors& errors) {
    PlantLine line;
    // Until the name is read, errors name the line by its position.
    QString where = line_place(index, {});
    if (!value.isObject()) {
        errors.add(where, QStringLiteral("ожидается объект"));
        return line;
    }
    const QJsonObject object = value.toObject();
    line.name = required_text(object, QStringLiteral("name"), where, errors);
    where = line_place(index, line.name);
    // From here on messages name the line by its name when it has one; the name is read before the
    // key check so unknown keys are reported under it.
    check_keys(object,
               {QStringLiteral("name"), QStringLiteral("port"), QStringLiteral("baud"),
                QStringLiteral("format"), QStringLiteral("timeout_ms"), QStringLiteral("drives")},
               where, errors);
    line.port = required_text(object, QStringLiteral("port"), where, errors);
    QString port_problem;
    // The port is parsed only when present, so a missing port gives only the missing-key message.
    if (!line.port.isEmpty() && !parse_port(line.port, &port_problem))
        errors.add(where, port_problem);

    if (const QJsonValue baud = object.value(QStringLiteral("baud")); !baud.isUndefined()) {
        line.baud = baud.toInt(0);
        if (!baud.isDouble() || baud.toDouble() != line.baud ||
            !line_speeds(series).contains(line.baud))
            errors.add(where, QStringLiteral("%1: недопустимая скорость")
                                  .arg(quoted(QStringLiteral("baud"))));
    }
    read_format(object, where, errors, line);
    // A serial line is reached at its speed and format; a gateway's are information.
    if (!line.port.isEmpty() && !is_network_port(line.port)) {
        if (!object.contains(QStringLiteral("baud")))
            errors.add(where, QStringLiteral("нет ключа %1: скорость последовательной линии")
                                  .arg(quoted(QStringLiteral("baud"))));
        if (!object.contains(QStringLiteral("format")))
            errors.add(where, QStringLiteral("нет ключа %1: формат последовательной линии")
                                  .arg(quoted(QStringLiteral("format"))));
    }
    // The time-out is optional: absence gives 0, which settings() reads as the usual time-out, and
    // a value outside 100..60000 is an error.
    line.timeout_ms =
        number(object, QStringLiteral("timeout_ms"), 100, 60000, where, errors, 0).value_or(0);

    const QJsonValue drives = object.value(QStringLiteral("drives"));
    // Without a drives list the line is returned empty; the error just recorded already keeps the
    // inventory from being returned.
    if (!drives.isArray()) {
        errors.add(where, drives.isUndefined()
                              ? QStringLiteral("нет ключа %1").arg(quoted(QStringLiteral("drives")))
                              : QStringLiteral("%1: ожидается список ПЧ")
                                    .arg(quoted(QStringLiteral("drives"))));
        return line;
    }
    std::map<int, QString> by_address;
    const QJsonArray list = drives.toArray();
    for (int i = 0; i < list.size(); ++i) {
        // The place is built from the raw tag before read_drive checks it, so every message about
        // this entry, the tag's own included, names it the same way.
        const QString place =
            drive_place(where, i, list[i].toObject().value(QStringLiteral("tag")).toString());
        PlantDrive drive = read_drive(list[i], place, series, errors);
        if (drive.address > 0) {
            // The first drive at an address keeps the map entry, so a third drive at that address
            // is also reported against the first one's tag.
            const auto [at, fresh] = by_address.emplace(drive.address, drive.tag);
            if (!fresh)
                errors.add(place, QStringLiteral("адрес %1 уже занят ПЧ %2 на этой линии")
                                      .arg(drive.address)
                                      .arg(quoted(at->second)));
        }
        line.drives.push_back(std::move(drive));
    }
    return line;
}

} // namespace

bool PlantLine::gateway() const {
    return is_network_port(port);
}

QString PlantLine::format_text() const {
    // Without a format in the file the text is empty; otherwise parity and stop bits become, for
    // instance, "8E1" for even parity and one stop bit.
    if (!format_known)
        return {};
    return QStringLiteral("8%1%2")
        .arg(QChar::fromLatin1(parity_letter(parity)))
        .arg(stop_bits == SerialStopBits::Two ? 2 : 1);
}

LineSettings PlantLine::settings(int address) const {
    LineSettings line;
    line.port = port;
    // An unknown speed (0) falls back to 9600.
    line.baud = baud > 0 ? baud : 9600;
    line.parity = parity;
    line.stop_bits = stop_bits;
    line.unit = address;
    // The time-out is built in layers: 1500 ms, plus network_timeout_allowance_ms on a gateway,
    // and a line's own timeout_ms replaces both, so a gateway line with timeout_ms 3000 waits 3000
    // ms.
    line.response_timeout_ms = 1500;
    if (gateway())
        line.response_timeout_ms += network_timeout_allowance_ms;
    if (timeout_ms > 0)
        line.response_timeout_ms = timeout_ms;
    return line;
}

int PlantInventory::drive_count() const {
    int count = 0;
    for (const PlantLine& line : lines)
        count += int(line.drives.size());
    return count;
}

// The first match is returned; the pointers refer into this inventory and stay valid only while it
// lives unchanged.
std::optional<PlantInventory::Place> PlantInventory::find(const QString& tag) const {
    for (const PlantLine& line : lines)
        for (const PlantDrive& drive : line.drives)
            if (drive.tag == tag)
                return Place{&line, &drive};
    return std::nullopt;
}

const PlantDrive* PlantInventory::drive_at(const QString& port, int address) const {
    // A serial port may be named by its /dev/serial/by-id link or by the device itself.
    const auto device = [](const QString& name) {
        // canonicalFilePath resolves links and gives an empty string for a path that does not
        // exist, in which case the name is compared as written; network ports are never resolved.
        const QString real = is_network_port(name) ? QString() : QFileInfo(name).canonicalFilePath();
        return real.isEmpty() ? name : real;
    };
    const QString wanted = device(port);
    // The exact string is tried first, so a line whose device is not present is still found by the
    // name it was given.
    for (const PlantLine& line : lines)
        if (line.port == port || device(line.port) == wanted)
            for (const PlantDrive& drive : line.drives)
                if (drive.address == address)
                    return &drive;
    return nullptr;
}

PlantInventoryLoad parse_plant_inventory(const QByteArray& text, const QString& file,
                                         const QStringList& known_series) {
    Errors errors(file);
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parse);
    // A syntax error, a repeated key or a non-object root ends the parse at once; the problems
    // found after these are collected together.
    if (parse.error != QJsonParseError::NoError) {
        // The error's byte offset is turned into a line number for the message.
        errors.add(QStringLiteral("строка %1").arg(json_line_at(text, parse.offset)),
                   QStringLiteral("ошибка в записи JSON: %1").arg(parse.errorString()));
        return {std::nullopt, errors.list()};
    }
    // The parsed document cannot show a repeated key, so the raw text is searched for one.
    if (const auto twice = json_duplicate_key(text)) {
        errors.add(QStringLiteral("строка %1").arg(twice->line),
                   QStringLiteral("ключ %1 повторён").arg(quoted(twice->key)));
        return {std::nullopt, errors.list()};
    }
    if (!document.isObject()) {
        errors.add({}, QStringLiteral("ожидается объект JSON"));
        return {std::nullopt, errors.list()};
    }

    const QJsonObject root = document.object();
    check_keys(root,
               {QStringLiteral("format"), QStringLiteral("title"), QStringLiteral("lines"),
                QStringLiteral("service")},
               {}, errors);
    // Compared as JSON values, so 1 and 1.0 both match and the string "1" does not.
    if (root.value(QStringLiteral("format")) != QJsonValue(plant_inventory_format))
        errors.add({}, QStringLiteral("%1: ожидается %2 (версия формата)")
                           .arg(quoted(QStringLiteral("format")))
                           .arg(plant_inventory_format));
    PlantInventory inventory;
    if (const QJsonValue title = root.value(QStringLiteral("title")); !title.isUndefined()) {
        if (title.isString())
            inventory.title = title.toString();
        else
            errors.add({}, QStringLiteral("%1: ожидается строка").arg(quoted(QStringLiteral("title"))));
    }
    if (const QJsonValue service = root.value(QStringLiteral("service")); !service.isUndefined()) {
        QStringList problems;
        // A service block that is not an object is not read; its problems and any the reader
        // reports are listed under «service». Settings read are kept, but any error still fails
        // the whole load.
        const auto settings = service.isObject()
                                  ? read_service_settings(service.toObject(), &problems)
                                  : std::nullopt;
        if (!service.isObject())
            problems << QStringLiteral("ожидается объект");
        for (const QString& problem : problems)
            errors.add(QStringLiteral("«service»"), problem);
        if (settings) {
            inventory.service = *settings;
            inventory.has_service = true;
        }
    }
    const QJsonValue lines = root.value(QStringLiteral("lines"));
    // A missing or empty list ends the parse here, since there are no lines to check.
    if (!lines.isArray() || lines.toArray().isEmpty()) {
        errors.add({}, QStringLiteral("%1: ожидается непустой список линий")
                           .arg(quoted(QStringLiteral("lines"))));
        return {std::nullopt, errors.list()};
    }

    // Each map's value is the first owner's line name, used to say which line already has the
    // name, port or tag.
    std::map<QString, QString> line_by_name, line_by_port, line_by_tag;
    const QJsonArray list = lines.toArray();
    for (int i = 0; i < list.size(); ++i) {
        PlantLine line = read_line(list[i], i, known_series, errors);
        const QString where = line_place(i, line.name);
        // Only named lines are compared; a line whose name failed has already been reported.
        if (!line.name.isEmpty() && !line_by_name.emplace(line.name, line.name).second)
            errors.add(where, QStringLiteral("имя линии повторено"));
        // The same line twice would be worked by two sessions at once.
        if (const auto port = parse_port(line.port); port) {
            // Keyed by the parsed port's text rather than the raw string; a port that does not
            // parse is left out, having been reported by read_line.
            const auto [at, fresh] = line_by_port.emplace(port->text(), line.name);
            if (!fresh)
                errors.add(where, QStringLiteral("порт %1 уже у линии %2")
                                      .arg(line.port, quoted(at->second)));
        }
        for (const PlantDrive& drive : line.drives) {
            if (drive.tag.isEmpty())
                continue;
            // Tags must be unique across the whole plant, not only within a line; blank tags were
            // already reported and are skipped.
            const auto [at, fresh] = line_by_tag.emplace(drive.tag, line.name);
            if (!fresh)
                errors.add(drive_place(where, 0, drive.tag),
                           QStringLiteral("такое имя ПЧ уже есть (линия %1)").arg(quoted(at->second)));
        }
        inventory.lines.push_back(std::move(line));
    }
    // Any collected error discards the inventory, so a caller never gets a half-checked plant.
    if (!errors.empty())
        return {std::nullopt, errors.list()};
    return {std::move(inventory), {}};
}

PlantInventoryLoad read_plant_inventory(const QString& path, const QStringList& known_series) {
    const QString name = QFileInfo(path).fileName();
    QFile file;
    QString problem = open_regular_file(file, path);
    // The size is checked before reading and again on what was read: reading one byte past the
    // limit catches content longer than the reported size. With the 4 MiB limit, >> 20 prints 4.
    if (problem.isEmpty() && file.size() > max_plant_inventory_bytes)
        problem = QStringLiteral("файл больше %1 МБ").arg(max_plant_inventory_bytes >> 20);
    QByteArray text;
    if (problem.isEmpty()) {
        text = file.read(max_plant_inventory_bytes + 1);
        if (file.error() != QFileDevice::NoError)
            problem = file.errorString();
        else if (text.size() > max_plant_inventory_bytes)
            problem = QStringLiteral("файл больше %1 МБ").arg(max_plant_inventory_bytes >> 20);
    }
    if (!problem.isEmpty())
        return {std::nullopt, {QStringLiteral("%1: %2").arg(name, problem)}};
    // Messages use the bare file name, not the full path.
    return parse_plant_inventory(text, name, known_series);
}

QByteArray plant_inventory_json(const PlantInventory& inventory) {
    // Written by hand rather than by QJsonDocument, so that each drive is one line a person can
    // read and edit, with the keys in the order the format lists them.
    const auto string = [](const QString& s) {
        // Serialises the string inside a one-element array and strips the brackets, leaving a
        // quoted, escaped JSON string: a"b becomes "a\"b".
        return QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    };
    // The format version is always written first and optional keys only when set, matching what
    // parse_plant_inventory treats as absent.
    QByteArray out = "{\n  \"format\": " + QByteArray::number(plant_inventory_format) + ",\n";
    if (!inventory.title.isEmpty())
        out += "  \"title\": " + string(inventory.title) + ",\n";
    if (inventory.has_service) {
        const PlantServiceSettings& s = inventory.service;
        QByteArray block = "\"poll_ms\": " + QByteArray::number(s.poll_ms);
        const auto add = [&](const char* key, const QString& value) {
            if (!value.isEmpty())
                block += ", \"" + QByteArray(key) + "\": " + string(value);
        };
        add("mqtt", s.mqtt);
        add("prefix", s.prefix);
        add("client_id", s.client_id);
        add("mqtt_settings", s.mqtt_settings);
        add("metrics", s.metrics);
        // Periods are written as text with an s suffix, 3600 giving "3600s", and only when
        // positive.
        if (s.backup_every_s > 0)
            add("backup_every", QString::number(s.backup_every_s) + u's');
        if (s.stale_after_s > 0)
            add("stale_after", QString::number(s.stale_after_s) + u's');
        out += "  \"service\": {" + block + "},\n";
    }
    out += "  \"lines\": [";
    for (std::size_t l = 0; l < inventory.lines.size(); ++l) {
        const PlantLine& line = inventory.lines[l];
        // The separator goes before every element but the first, so no trailing comma is left.
        out += l == 0 ? "\n" : ",\n";
        out += "    {\n      \"name\": " + string(line.name) + ",\n      \"port\": " +
               string(line.port) + ",\n";
        if (line.baud > 0)
            out += "      \"baud\": " + QByteArray::number(line.baud) + ",\n";
        if (line.format_known)
            out += "      \"format\": " + string(line.format_text()) + ",\n";
        if (line.timeout_ms > 0)
            out += "      \"timeout_ms\": " + QByteArray::number(line.timeout_ms) + ",\n";
        out += "      \"drives\": [";
        for (std::size_t d = 0; d < line.drives.size(); ++d) {
            const PlantDrive& drive = line.drives[d];
            out += d == 0 ? "\n" : ",\n";
            // Tag, address and series are always written, since the reader requires all three.
            out += "        {\"tag\": " + string(drive.tag) +
                   ", \"address\": " + QByteArray::number(drive.address) +
                   ", \"series\": " + string(drive.series);
            if (!drive.reference.isEmpty())
                out += ", \"reference\": " + string(drive.reference);
            if (!drive.ignore.isEmpty()) {
                out += ", \"ignore\": [";
                for (qsizetype i = 0; i < drive.ignore.size(); ++i)
                    out += (i == 0 ? "" : ", ") + string(drive.ignore[i]);
                out += "]";
            }
            out += "}";
        }
        // An empty drive list closes as [] on the same line; a full one closes on a line of its
        // own.
        out += line.drives.empty() ? "]\n    }" : "\n      ]\n    }";
    }
    out += "\n  ]\n}\n";
    return out;
}
