/*
 * Shows a multi-line progress display on standard error for work spread over a plant's lines.
 * Callers report each line's counts through line_done, and every report redraws the whole display.
 * On a terminal, draw moves the cursor back over the previous block and rewrites one bar per line.
 * Otherwise it prints a summary only when the plant-wide tenth done rises.
 */
#include "PlantProgress.h"

#include <cstdio>
#include <numeric>
#include <unistd.h>

namespace {

constexpr int bar_width = 20;

QString duration(qint64 ms) {
    // Rounds up to whole seconds, so a little time left never shows as zero: 61001 ms gives 62 s,
    // shown as "1:02".
    const qint64 s = (ms + 999) / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// In left_ms_ and finished_at_, -1 means unknown or not finished. draw indexes names_ for every
// total, so lines needs at least as many entries as totals.
PlantProgress::PlantProgress(const QString& label, const QString& unit, const QStringList& lines,
                             const std::vector<int>& totals)
    : label_(label), unit_(unit), names_(lines), left_ms_(totals.size(), -1), totals_(totals),
      done_(totals.size(), 0),
      finished_at_(totals.size(), -1), shown_(::isatty(STDERR_FILENO) == 1) {
    clock_.start();
    if (shown_)
        std::fprintf(stderr, "%s\n", qPrintable(label_));
    draw();
}

PlantProgress::~PlantProgress() {
    std::fflush(stderr);
}

// An out-of-range line number is ignored. A line that falls back below its total loses its finish
// time.
void PlantProgress::line_done(int line, int done, int total, qint64 left_ms) {
    if (line < 0 || std::size_t(line) >= done_.size())
        return;
    done_[std::size_t(line)] = done;
    totals_[std::size_t(line)] = total;
    left_ms_[std::size_t(line)] = left_ms;
    finished_at_[std::size_t(line)] = done >= total ? clock_.elapsed() : -1;
    draw();
}

void PlantProgress::draw() {
    const int all = std::accumulate(totals_.begin(), totals_.end(), 0);
    const int done = std::accumulate(done_.begin(), done_.end(), 0);
    if (!shown_) {
        if (all == 0) // nothing known to do yet
            return;
        // With 7 done of 20, tenths is 3. A log line appears only when this number rises past the
        // last one printed.
        const int tenths = done * 10 / all;
        if (tenths > tenths_logged_) {
            tenths_logged_ = tenths;
            std::fprintf(stderr, "%s: %d/%d %s\n", qPrintable(label_), done, all,
                         qPrintable(unit_));
        }
        return;
    }
    QString text;
    // The cursor moves up one row per name, so the new block overwrites the old one.
    if (drawn_)
        text += QStringLiteral("\033[%1A").arg(names_.size()); // back to the first line
    const qint64 now = clock_.elapsed();
    qsizetype width = 0;
    for (const QString& name : names_)
        width = std::max(width, name.size());
    for (std::size_t l = 0; l < totals_.size(); ++l) {
        // A line with nothing to do counts as 1, so the division is safe and its bar stays empty.
        const int total = std::max(totals_[l], 1);
        const int filled = done_[l] * bar_width / total;
        QString left;
        if (finished_at_[l] >= 0)
            left = QStringLiteral("готово за %1").arg(duration(finished_at_[l]));
        else if (left_ms_[l] >= 0)
            left = QStringLiteral("осталось до %1").arg(duration(left_ms_[l]));
        else if (done_[l] > 0)
            left = QStringLiteral("осталось ~%1")
                       .arg(duration(now * (totals_[l] - done_[l]) / done_[l]));
        text += QStringLiteral("\r\033[K%1 %2 %3/%4 %5  %6\n")
                    .arg(names_[qsizetype(l)], -int(width))
                    .arg(QString(filled, u'█') + QString(bar_width - filled, u'░'))
                    .arg(done_[l])
                    .arg(totals_[l])
                    .arg(unit_, left);
    }
    drawn_ = true;
    std::fputs(qPrintable(text), stderr);
    std::fflush(stderr);
}
