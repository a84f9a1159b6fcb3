/*
 * Keeps the drive's parameter set as CSV files whose names carry a drive key, a UTC time and
 * optional tails, so that sorting by name also sorts by time. place chooses the folder and the
 * name prefix: a tagged store uses a folder under plant named by the tag, any other store uses the
 * series folder and drive_key. save never overwrites a file, adding a number instead, and after
 * writing it prunes with backups, which lists newest first. entry_of recovers the time and kind
 * from a name, and everything gathers entries from the series folder and every tag folder.
 */
#include "BackupStore.h"

#include "model/base/AtomicSave.h"
#include "model/base/DataFolder.h"
#include "model/files/ConfigFile.h"
#include "model/series/DriveSeries.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

namespace {

// Fixed-width fields down to milliseconds, as in 2026-12-14_01-55-53-123, make text order equal to
// time order.
const QString time_format = QStringLiteral("yyyy-MM-dd_HH-mm-ss-zzz");
// The tail of a backup taken before a roll back.
const QString rollback_tail = QStringLiteral("_до-отката");

} // namespace

BackupStore::BackupStore(QString dir, QString tag)
    : dir_(dir.isEmpty() ? default_dir() : std::move(dir)), tag_(std::move(tag)) {}

QString BackupStore::default_dir() {
    return QDir(tool_data_dir()).filePath(QStringLiteral("backups"));
}

QString BackupStore::drive_key(const QString& port, int address) {
    QString name = port;
    // Example: "/dev/ttyUSB0" becomes "ttyUSB0".
    if (name.startsWith(QStringLiteral("/dev/")))
        name.remove(0, 5);
    // Example: "\\.\COM10" loses its two leading backslashes here, and the loop below turns the
    // remaining one into '-', giving ".-COM10".
    while (name.startsWith(u'/') || name.startsWith(u'\\'))
        name.remove(0, 1);
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'.' && c != u'-')
            c = u'-';
    // A port made only of slashes ends up empty here.
    if (name.isEmpty())
        name = QStringLiteral("port");
    return QStringLiteral("%1_адрес%2").arg(name).arg(address);
}

BackupStore::Saved BackupStore::save(const CodeList& codes, const OrderedMap<ParamRecord>& records,
                                     const QString& port, int address, const QDateTime& when,
                                     Kind kind) const {
    const DriveSeries* series = series_of(records);
    const QString series_name = series ? series->name : QString();
    const Place drive = place(port, address, series_name);
    const QString& dir = drive.dir;
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(dir))
        return {{}, QStringLiteral("не удалось создать папку «%1»").arg(dir)};
    // The time is converted to UTC whatever zone `when` carries, matching entry_of, which reads
    // names as UTC.
    QString stem = drive.key + u'_' + when.toUTC().toString(time_format);
    if (kind == Kind::BeforeRollback)
        stem += rollback_tail;
    QString path = QDir(dir).filePath(stem + QStringLiteral(".csv"));
    // Numbering starts at 2: a second save within one millisecond gets stem_2.csv, a third
    // stem_3.csv.
    for (int n = 2; QFile::exists(path); ++n)
        path = QDir(dir).filePath(QStringLiteral("%1_%2.csv").arg(stem).arg(n));
    const QString error = save_atomically(
        path, [&](QIODevice& out, QString* why) { return write_config(out, codes, records, why); });
    if (!error.isEmpty())
        return {{}, error};
    // Pruning runs only after a successful save, and it lists with the same series name, so it
    // looks at the folder just written to.
    const QStringList all = backups(port, address, series_name);
    // The list is newest first, so the entries from kept_per_drive on are the oldest; with 101
    // files only the last one listed is removed.
    for (qsizetype i = kept_per_drive; i < all.size(); ++i)
        QFile::remove(all[i]);
    return {path, {}};
}

QString BackupStore::series_dir(const QString& series) const {
    // QMR's backups stay where they always were; each other series has a folder of its own.
    if (series.isEmpty() || series.compare(QStringLiteral("QMR"), Qt::CaseInsensitive) == 0)
        return dir_;
    return QDir(dir_).filePath(series);
}

BackupStore::Place BackupStore::place(const QString& port, int address,
                                      const QString& series) const {
    // A plant drive's folder is its own, named by its tag (a tag is a valid file name), so its
    // history stays in one place when it moves to another line or address.
    if (!tag_.isEmpty())
        return {QDir(series_dir(series)).filePath(QStringLiteral("plant/") + tag_), tag_};
    return {series_dir(series), drive_key(port, address)};
}

QStringList BackupStore::backups(const QString& port, int address, const QString& series) const {
    const Place drive = place(port, address, series);
    const QDir dir(drive.dir);
    // The time in the name sorts as the time itself; a second backup within one millisecond
    // gets "_2", which sorts after the first. A tag's folder holds its backups alone (and a tag
    // may hold characters a name filter reads as patterns).
    const QString filter = tag_.isEmpty() ? drive.key + QStringLiteral("_*.csv")
                                          : QStringLiteral("*.csv");
    const QStringList names =
        dir.entryList({filter}, QDir::Files, QDir::Name | QDir::Reversed);
    QStringList paths;
    for (const QString& name : names)
        paths << dir.filePath(name);
    return paths;
}

BackupStore::Entry BackupStore::entry_of(const QString& path) {
    // "<port>_адрес<N>_<time>", then "_до-отката" and "_2" for a second one within a millisecond.
    static const QRegularExpression name(
        QStringLiteral("_(\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d-\\d{3})(%1)?(_\\d+)?$")
            .arg(rollback_tail));
    // An unmatched name keeps an invalid time and the BeforeChange kind; everything() relies on
    // the invalid time to skip it.
    Entry entry{path, {}, Kind::BeforeChange, {}, false};
    const QFileInfo file(path);
    const QString base = file.completeBaseName();
    const QRegularExpressionMatch match = name.match(base);
    if (!match.hasMatch())
        return entry;
    // The place is whatever comes before the '_' that opens the time, for example ttyUSB0_адрес3.
    entry.place = base.left(match.capturedStart());
    entry.tagged = QFileInfo(file.path()).dir().dirName() == u"plant";
    const QDateTime local = QDateTime::fromString(match.captured(1), time_format);
    // fromString gives a local time; the date and time are reattached as UTC, so the machine's
    // time zone shifts nothing.
    entry.when = QDateTime(local.date(), local.time(), Qt::UTC);
    // Group 2 is the rollback tail and has zero length when the name lacks it.
    if (match.capturedLength(2) > 0)
        entry.kind = Kind::BeforeRollback;
    return entry;
}

std::vector<BackupStore::Entry> BackupStore::list(const QString& port, int address,
                                                  const QString& series) const {
    std::vector<Entry> entries;
    for (const QString& path : backups(port, address, series))
        entries.push_back(entry_of(path));
    return entries;
}

QString BackupStore::latest(const QString& port, int address, const QString& series) const {
    const QStringList all = backups(port, address, series);
    return all.isEmpty() ? QString() : all.first();
}

std::vector<BackupStore::Entry> BackupStore::everything(const QString& series) const {
    std::vector<Entry> entries;
    const auto add = [&entries](const QDir& dir) {
        // No key filter here: every .csv file in the folder is taken, whichever drive it came
        // from.
        for (const QString& name : dir.entryList({QStringLiteral("*.csv")}, QDir::Files)) {
            Entry entry = entry_of(dir.filePath(name));
            if (entry.when.isValid())
                entries.push_back(std::move(entry));
        }
    };
    const QDir top(series_dir(series));
    add(top);
    const QDir plant(top.filePath(QStringLiteral("plant")));
    // Each subfolder of plant is read as one tag's folder.
    for (const QString& tag : plant.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        add(QDir(plant.filePath(tag)));
    // Newest first; for equal times the path, in descending order, decides, so the order does not
    // depend on the order in which the folders were read.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.when != b.when ? a.when > b.when : a.path > b.path;
    });
    return entries;
}
