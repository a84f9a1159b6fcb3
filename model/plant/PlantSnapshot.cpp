/*
 * Keeps snapshot folders under a root. begin picks a time-named folder and creates a hidden
 * working folder for it, and save_drive writes each drive's file there. finish writes the summary
 * and then renames the working folder to the time name, so a name of that form marks a finished
 * snapshot. The readers list finished snapshots newest first by name, find a drive's earlier file,
 * and read configuration values and the summary back. compare_values sets two sets of values side
 * by side. The summary's CSV is written by plant_summary_csv and read by csv_rows and
 * read_plant_summary. codes_text and codes_of turn code lists to text and back.
 */
#include "PlantSnapshot.h"

#include "model/base/SystemError.h"
#include "model/base/AtomicSave.h"
#include "model/files/ConfigFile.h"
#include "model/base/InputFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

// Each snapshot's summary; the per-drive lookups skip it because it sits among the drives' CSV
// files.
const QString summary_name = QStringLiteral("summary.csv");
// Longer than any configuration file of a series: a reference file larger than this is not one.
constexpr qint64 max_config_bytes = 1024 * 1024;

// Working folders start with a dot and end in ".partial", so only finished snapshots match.
bool is_snapshot_name(const QString& name) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}-\\d{2}-\\d{2}$"));
    return pattern.match(name).hasMatch();
}

// Finished snapshots of `root`, newest first.
QStringList snapshots(const QString& root) {
    // Names have fixed-width fields from year down to second, so sorting them as text sorts them
    // by time; the list is reversed to put the newest first.
    QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    names.removeIf([](const QString& name) { return !is_snapshot_name(name); });
    std::reverse(names.begin(), names.end());
    return names;
}

// A field is quoted only when it holds a comma, a quote or a line end, with inner quotes doubled:
// a"b becomes "a""b".
QByteArray csv_field(const QString& text) {
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') &&
        !bytes.contains('\r'))
        return bytes;
    bytes.replace('"', "\"\"");
    return '"' + bytes + '"';
}

const QString reference_unread = QStringLiteral("эталон не прочитан: ");
// Longer than the summary of any plant an inventory can list.
constexpr qint64 max_summary_bytes = 16 * 1024 * 1024;

// The fields of CSV text, row by row: quoted fields may hold commas, quotes ("") and line ends.
std::vector<QStringList> csv_rows(const QString& text) {
    // `any` marks that the current row has begun, so a blank line adds no row while a line of
    // empty fields such as "," still does. A quote opens quoting even in the middle of a field.
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote adds one quote and a single quote closes the quoting.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"')
                field += text[++i];
            else if (c == u'"')
                quoted = false;
            else
                field += c;
        } else if (c == u'"') {
            quoted = any = true;
        } else if (c == u',') {
            row << std::exchange(field, {});
            any = true;
        } else if (c == u'\r' || c == u'\n') {
            // A CR LF pair ends one row: the LF finds nothing begun and adds nothing.
            if (any || !field.isEmpty())
                rows.push_back(row << std::exchange(field, {}));
            row.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    // The last row counts even without a line end after it.
    if (any || !field.isEmpty())
        rows.push_back(row << field);
    return rows;
}

// Three cases: empty text means unknown (nothing), the fixed word means no codes (an empty list),
// and anything else is codes separated by spaces. codes_text below writes the same three forms.
std::optional<QStringList> codes_of(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    if (text == QStringLiteral("нет"))
        return QStringList{};
    return text.split(u' ', Qt::SkipEmptyParts);
}

QString codes_text(const std::optional<QStringList>& codes) {
    if (!codes)
        return {};
    return codes->isEmpty() ? QStringLiteral("нет") : codes->join(u' ');
}

} // namespace

// The local time with hyphens between hour, minute and second, so the name suits a folder and
// sorts as text.
QString PlantSnapshot::folder_name(const QDateTime& when) {
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"));
}

// For display; a folder whose name is not a snapshot time is shown by its name.
QString PlantSnapshot::time_text(const QString& folder) {
    const QString name = QFileInfo(folder).fileName();
    const QDateTime when = QDateTime::fromString(name, QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"));
    return when.isValid() ? when.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : name;
}

std::optional<PlantSnapshot> PlantSnapshot::begin(const QString& root, const QDateTime& when,
                                                  QString* error) {
    // Two runs started within one second: the later one takes the next free second, so names
    // stay in the order the runs started.
    PlantSnapshot snapshot(QDir(root).absolutePath(), folder_name(when));
    // Both the finished name and its working name count as taken. Up to 60 later seconds are
    // tried: if the name for one second is taken, the name for the next second is tried.
    for (int later = 1; QFileInfo::exists(snapshot.path()) || QFileInfo::exists(snapshot.working());
         ++later) {
        if (later > 60) {
            *error = QStringLiteral("снимок %1 уже есть").arg(snapshot.path());
            return std::nullopt;
        }
        snapshot.name_ = folder_name(when.addSecs(later));
    }
    // mkpath also creates the root when it does not exist yet.
    if (!QDir().mkpath(snapshot.working())) {
        *error = QStringLiteral("не удалось создать папку %1").arg(snapshot.working());
        return std::nullopt;
    }
    return snapshot;
}

QString PlantSnapshot::path() const {
    return QDir(root_).filePath(name_);
}

QString PlantSnapshot::working() const {
    return QDir(root_).filePath(QStringLiteral(".%1.partial").arg(name_));
}

QString PlantSnapshot::save_drive(const QString& tag, const CodeList& codes,
                                  const OrderedMap<ParamRecord>& records) const {
    // The drive's file goes into the working folder, under its tag. The result is the error text,
    // empty on success.
    return save_atomically(QDir(working()).filePath(tag + QStringLiteral(".csv")),
                           [&](QIODevice& out, QString* error) {
                               return write_config(out, codes, records, error);
                           });
}

QString PlantSnapshot::finish(const std::vector<PlantDriveResult>& drives) const {
    // The summary is written before the rename. If it fails, the working folder stays and no
    // finished snapshot appears.
    if (QString error =
            save_atomically(QDir(working()).filePath(summary_name), plant_summary_csv(drives));
        !error.isEmpty())
        return error;
    // Only after this rename do the snapshot readers see the snapshot.
    if (!QDir().rename(working(), path()))
        return QStringLiteral("не удалось переименовать %1 в %2").arg(working(), path());
    return {};
}

QByteArray plant_summary_csv(const std::vector<PlantDriveResult>& drives) {
    // The eight columns read_plant_summary requires of every row.
    QByteArray text = "тег,линия,адрес,серия,результат,причина,изменены с прошлого снимка,"
                      "отличаются от эталона\r\n";
    for (const PlantDriveResult& drive : drives) {
        // A reference that did not read fills the last column with a fixed prefix and its reason,
        // so reading can tell it apart from a list of codes.
        const QString differs = drive.reference_error.isEmpty()
                                    ? codes_text(drive.differs)
                                    : reference_unread + drive.reference_error;
        const QStringList fields{drive.tag,
                                 drive.line,
                                 QString::number(drive.address),
                                 drive.series,
                                 plant_state_text(drive.state),
                                 drive.reason,
                                 codes_text(drive.changed),
                                 differs};
        QByteArrayList row;
        for (const QString& field : fields)
            row << csv_field(field);
        text += row.join(',') + "\r\n";
    }
    return text;
}

// An empty `before` allows every snapshot; otherwise only names sorting before it count. The first
// hit, the newest, is returned as a full path, or an empty string when there is none.
QString previous_drive_file(const QString& root, const QString& before, const QString& tag) {
    for (const QString& name : snapshots(root)) {
        if (!before.isEmpty() && name >= before)
            continue;
        const QString file = QDir(root).filePath(name + u'/' + tag + QStringLiteral(".csv"));
        if (QFileInfo(file).isFile())
            return file;
    }
    return {};
}

std::map<QString, QString> latest_snapshot_by_tag(const QString& root) {
    std::map<QString, QString> latest;
    for (const QString& name : snapshots(root)) {
        const QString folder = QDir(root).filePath(name);
        for (const QFileInfo& file :
             QDir(folder).entryInfoList({QStringLiteral("*.csv")}, QDir::Files)) {
            if (file.fileName() != summary_name)
                latest.emplace(file.completeBaseName(), folder); // newest first: the first stays
        }
    }
    return latest;
}

QString default_snapshots_dir(const QString& inventory_path) {
    return QDir(QFileInfo(inventory_path).absolutePath()).filePath(QStringLiteral("snapshots"));
}

std::optional<ConfigValues> read_config_values(const QString& path, QString* error) {
    QFile file;
    if (QString problem = open_regular_file(file, path); !problem.isEmpty()) {
        *error = problem;
        return std::nullopt;
    }
    // One byte more than the limit is read, so a larger file is caught by its size. The limit of
    // 1024 × 1024 is shown as 1 (MB) by shifting right by 20.
    const QByteArray text = file.read(max_config_bytes + 1);
    if (file.error() != QFileDevice::NoError) {
        *error = device_error(file);
        return std::nullopt;
    }
    if (text.size() > max_config_bytes) {
        *error = QStringLiteral("файл больше %1 МБ").arg(max_config_bytes >> 20);
        return std::nullopt;
    }
    ConfigValues values;
    QByteArrayView rest(text);
    // A leading UTF-8 byte order mark is skipped.
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);
    // CRs become line ends, so CR LF, CR and LF all split lines. A line parse_config_line rejects
    // adds nothing, and a code given twice keeps its later value.
    for (const QByteArrayView line : QByteArray(rest.toByteArray()).replace('\r', '\n').split('\n'))
        if (const auto parsed = parse_config_line(line))
            values[parsed->code] = parsed->value;
    return values;
}

std::vector<ValueChange> compare_values(const OrderedMap<ParamRecord>& records,
                                        const ConfigValues& left, const ConfigValues& right,
                                        const QStringList& ignore) {
    // A code missing from one side reads as nothing, so a code present on one side only counts as
    // a change.
    const auto value = [](const ConfigValues& values, const QString& code) {
        const auto found = values.find(code);
        return found == values.end() ? std::nullopt : std::optional<quint16>(found->second);
    };
    std::vector<ValueChange> changes;
    for (const auto& [code, rec] : records) {
        // Read-only and ignored codes are skipped; changes come in the order of `records`.
        if (rec.kind == KindReadOnly || ignore.contains(code))
            continue;
        ValueChange change{code, value(left, code), value(right, code)};
        if (change.left != change.right)
            changes.push_back(change);
    }
    return changes;
}

QStringList changed_codes(const OrderedMap<ParamRecord>& records, const ConfigValues& other,
                          const QStringList& ignore) {
    // The current values are each record's device_value, compared against `other`.
    ConfigValues now;
    for (const auto& [code, rec] : records)
        now[code] = rec.device_value;
    QStringList codes;
    for (const ValueChange& change : compare_values(records, now, other, ignore))
        codes << change.code;
    return codes;
}

QString plant_state_text(PlantDriveResult::State state) {
    switch (state) {
    case PlantDriveResult::State::Read:
        return QStringLiteral("прочитан");
    case PlantDriveResult::State::Failed:
        return QStringLiteral("ошибка");
    case PlantDriveResult::State::Stopped:
        // Stopped, like any other value, gets the "not read" text.
        break;
    }
    return QStringLiteral("не прочитан");
}

std::optional<std::vector<PlantDriveResult>> read_plant_summary(const QString& snapshot,
                                                                 QString* error) {
    const QString path = QDir(snapshot).filePath(summary_name);
    QFile file;
    if (QString problem = open_regular_file(file, path); !problem.isEmpty()) {
        *error = problem;
        return std::nullopt;
    }
    // The same one-byte-over check as for configuration files, with a larger limit.
    const QByteArray bytes = file.read(max_summary_bytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > max_summary_bytes) {
        *error = QStringLiteral("%1: не читается").arg(path);
        return std::nullopt;
    }
    std::vector<QStringList> rows = csv_rows(QString::fromUtf8(bytes));
    std::vector<PlantDriveResult> drives;
    // Row 0 is the header and is skipped.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const QStringList& f = rows[i];
        bool number = false;
        PlantDriveResult drive;
        // A row with other than eight fields, or with a non-numeric address, rejects the whole
        // summary. The reported number is the row's position, counting the header as 1.
        if (f.size() == 8)
            drive.address = f[2].toInt(&number);
        if (!number) {
            *error = QStringLiteral("%1: строка %2 не читается").arg(path).arg(i + 1);
            return std::nullopt;
        }
        drive.tag = f[0];
        drive.line = f[1];
        drive.series = f[3];
        // A state text matching none of the three leaves the row's default state.
        for (const auto state : {PlantDriveResult::State::Read, PlantDriveResult::State::Failed,
                                 PlantDriveResult::State::Stopped})
            if (f[4] == plant_state_text(state))
                drive.state = state;
        drive.reason = f[5];
        drive.changed = codes_of(f[6]);
        // The fixed prefix plant_summary_csv writes marks the reference's reason; anything else is
        // a code list.
        if (f[7].startsWith(reference_unread))
            drive.reference_error = f[7].mid(reference_unread.size());
        else
            drive.differs = codes_of(f[7]);
        drives.push_back(std::move(drive));
    }
    // A header-only summary gives an empty list, while a file with no rows at all is an error.
    if (rows.empty()) {
        *error = QStringLiteral("%1: пустой файл").arg(path);
        return std::nullopt;
    }
    return drives;
}
