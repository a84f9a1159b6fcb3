/*
 * Decides from a configuration file's own lines which drive series it was made for. The device is
 * read in 64 KiB chunks, split into lines on CR or LF here, and each parsed line is counted for
 * every series whose parameter for that code sits at the line's register. The chosen series and
 * each other known series are tallied apart and compared at the end.
 */
#include "SeriesOfFile.h"

#include "model/files/ConfigFile.h"

namespace {

// A configuration line is short; longer lines are not counted.
constexpr qsizetype longest_line = 64;

// A code shared by two series counts only for the one whose parameter has the line's register.
bool claims(const DriveSeries& series, const ConfigLine& line) {
    const ParamDef* def = series.find(line.code);
    return def && def->address == line.address;
}

} // namespace

QString other_series_of_file(QIODevice& in, const DriveSeries& mine,
                             const QList<std::shared_ptr<const DriveSeries>>& known) {
    if (in.isSequential() || !in.seek(0))
        return {};
    qint64 lines = 0, own = 0;
    QList<qint64> others(known.size(), 0);
    // A line that does not parse is counted nowhere, not even in `lines`, so the half rule below
    // weighs configuration lines only.
    const auto count = [&](QByteArray line) {
        if (line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        const auto parsed = parse_config_line(line);
        if (!parsed)
            return;
        ++lines;
        own += claims(mine, *parsed);
        for (qsizetype i = 0; i < known.size(); ++i)
            others[i] += known[i] && known[i]->name != mine.name && claims(*known[i], *parsed);
    };
    QByteArray line;
    bool too_long = false;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(64 * 1024);
        if (chunk.isEmpty())
            break;
        for (const char c : chunk) {
            if (c == '\r' || c == '\n') {
                if (!too_long && !line.isEmpty())
                    count(line);
                line.clear();
                too_long = false;
            } else if (line.size() < longest_line) {
                line += c;
            } else {
                // Characters past 64 are dropped and the whole line is skipped when it ends.
                too_long = true;
            }
        }
    }
    if (!too_long && !line.isEmpty())
        count(line);
    in.seek(0);
    // Example: 100 parsed lines, 30 mine and 70 another's: that series wins. With 60 mine, 120 >
    // 100 and nothing is returned. A tie between two others goes to the earlier in `known`.
    qsizetype best = -1;
    for (qsizetype i = 0; i < others.size(); ++i)
        if (others[i] > own && (best < 0 || others[i] > others[best]))
            best = i;
    if (best < 0 || own * 2 > lines)
        return {};
    return known[best]->name;
}

QString other_series_text(const QString& file_series, const QString& mine) {
    return QStringLiteral("Файл конфигурации сделан для ПЧ серии %1, а выбрана серия %2. Файл не "
                          "загружен.")
        .arg(file_series, mine);
}
