/*
 * Finds series files in the shipped folder and the engineer's folder, loads each through
 * SeriesLoader and lists them as entries, the failed ones with their errors. Every load goes
 * through load_kept, which keeps each result for the run under a mutex. Because of that, scans and
 * shipped() share series objects, and a file with unchanged path, time and size is parsed once.
 * scan merges the two folders; loaded and find read its list; shipped and qmr_series give the
 * installation's own files and throw when one is missing.
 */
#include "SeriesCatalog.h"

#include "model/base/DataFolder.h"
#include "model/series/SeriesLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QFileInfo>

#include <map>
#include <mutex>
#include <tuple>
#include <stdexcept>

namespace {

QString executable_dir() {
    // applicationDirPath needs an application instance; the /proc link gives the same folder
    // without one, on Linux only.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Without an application object (a fuzz target), the executable the kernel started.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

// A file loaded once per content and kept for the run, like the shipped ones: records made
// from a series point into it, so a series must outlive whatever was made from it, and a
// second scan hands back the same series.
SeriesLoader::Result load_kept(const QFileInfo& info) {
    static std::mutex mutex;
    // Keyed by path, modification time and size: a file edited in place gets a new key and is
    // loaded afresh, while the earlier series stays kept for the records still pointing into it.
    static std::map<std::tuple<QString, qint64, qint64>, SeriesLoader::Result> kept;
    const auto key = std::tuple(info.absoluteFilePath(), info.lastModified().toMSecsSinceEpoch(),
                                info.size());
    const std::lock_guard lock(mutex);
    if (const auto it = kept.find(key); it != kept.end())
        return it->second;
    // Failed loads are kept too, so a broken, unchanged file reports the same errors without being
    // read again.
    return kept.emplace(key, SeriesLoader::load_file(info.absoluteFilePath())).first->second;
}

QList<SeriesCatalog::Entry> scan_dir(const QString& dir, bool users) {
    QList<SeriesCatalog::Entry> out;
    if (dir.isEmpty())
        return out;
    const QDir d(dir);
    // Everything named so is listed: what is no regular file (a FIFO, a link to one or to
    // nothing, a folder) with its reason, never opened.
    for (const QFileInfo& info : d.entryInfoList({QStringLiteral("*.json")},
                                                 QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                                 QDir::Name)) {
        // These match *.json but are skipped outright, not even listed as failed.
        if (info.fileName().endsWith(QLatin1String(".schema.json")))
            continue;
        SeriesCatalog::Entry e;
        e.file = info.absoluteFilePath();
        e.users = users;
        // exists() is false for a dangling or looping link because QFileInfo follows links;
        // isFile() then tells folders apart from pipes and devices.
        if (!info.isFile() || !info.exists()) {
            e.name = info.completeBaseName();
            e.errors << QStringLiteral("%1: %2").arg(
                info.fileName(),
                !info.exists() ? QStringLiteral("ссылка ведёт в никуда или по кругу")
                : info.isDir() ? QStringLiteral("это папка, а не файл серии")
                               : QStringLiteral("это не обычный файл (канал или устройство), "
                                                "он не читается"));
            out.append(e);
            continue;
        }
        const SeriesLoader::Result r = load_kept(info);
        e.series = r.series;
        e.errors = r.errors;
        // A file that failed falls back to its base name, so it is still listed under some name.
        e.name = r.series ? r.series->name : info.completeBaseName();
        out.append(e);
    }
    return out;
}

} // namespace

QString SeriesCatalog::shipped_dir() {
    const QString exe = executable_dir();
    // Tried in this order, and the first folder holding qmr.json wins, so an installed copy comes
    // before the build-tree folders.
    for (const char* relative : {"../share/qmr-tool/series", "series", "../series", "../../series"}) {
        const QString dir = QDir(exe).absoluteFilePath(QLatin1String(relative));
        if (QFileInfo::exists(QDir(dir).filePath(QStringLiteral("qmr.json"))))
            return QDir::cleanPath(dir);
    }
    return {};
}

QString SeriesCatalog::user_dir() {
    return QDir(tool_data_dir()).filePath(QStringLiteral("series"));
}

QList<SeriesCatalog::Entry> SeriesCatalog::scan(const QString& shipped, const QString& user) {
    QList<Entry> out = scan_dir(shipped, false);
    for (Entry& own : scan_dir(user, true)) {
        // Only shipped entries are matched, so two own files of one name are both kept.
        const auto same = std::find_if(out.begin(), out.end(), [&](const Entry& e) {
            return !e.users && e.name.compare(own.name, Qt::CaseInsensitive) == 0;
        });
        // An own file that failed does not hide the shipped series: it is appended after it, with
        // its errors.
        if (same != out.end() && own.series)
            *same = own;
        else
            out.append(own);
    }
    return out;
}

QList<std::shared_ptr<const DriveSeries>> SeriesCatalog::loaded(const QList<Entry>& entries) {
    QList<std::shared_ptr<const DriveSeries>> out;
    for (const Entry& e : entries)
        if (e.series)
            out << e.series;
    return out;
}

std::shared_ptr<const DriveSeries> SeriesCatalog::find(const QList<Entry>& entries,
                                                       const QString& name) {
    for (const Entry& e : entries)
        if (e.series && e.name.compare(name, Qt::CaseInsensitive) == 0)
            return e.series;
    return nullptr;
}

std::shared_ptr<const DriveSeries> SeriesCatalog::shipped(const QString& name) {
    // Loaded once and never dropped: every record made from a series points into it. The
    // files are constants of the installation, like a built-in table.
    static std::mutex mutex;
    static std::map<QString, std::shared_ptr<const DriveSeries>> loaded;
    // Serves both as the cache key and as the file's base name, so "QMR" and "qmr" both load
    // qmr.json, and only once.
    const QString key = name.toLower();
    const std::lock_guard lock(mutex);
    if (const auto it = loaded.find(key); it != loaded.end())
        return it->second;
    const QString dir = shipped_dir();
    const QString path = QDir(dir).filePath(key + QStringLiteral(".json"));
    if (dir.isEmpty() || !QFileInfo::exists(path))
        throw std::runtime_error(QStringLiteral("Не найден файл серии %1 (%2.json рядом с программой "
                                                "или в /usr/share/qmr-tool/series)")
                                     .arg(name.toUpper(), key)
                                     .toStdString());
    // Goes through load_kept, so a scan of the shipped folder and this call hand back one object
    // for an unchanged file.
    const SeriesLoader::Result r = load_kept(QFileInfo(path));
    if (!r.series)
        throw std::runtime_error(r.errors.join(u'\n').toStdString());
    loaded.emplace(key, r.series);
    return r.series;
}

const DriveSeries& qmr_series() {
    // If shipped throws, the exception reaches the caller and the static stays uninitialised, so
    // the next call tries again.
    static const std::shared_ptr<const DriveSeries> qmr = SeriesCatalog::shipped(QStringLiteral("qmr"));
    return *qmr;
}

const SeriesRegisters& registers_of(const OrderedMap<ParamRecord>& records) {
    const DriveSeries* series = series_of(records);
    // Records with no series of their own fall back to QMR, whose first use loads the shipped file
    // and may throw.
    return series ? series->registers : qmr_series().registers;
}
