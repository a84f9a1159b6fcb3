/*
 * Draws a one-line progress bar on standard error, or logs counts at each tenth when standard
 * error is not a terminal. Counts arrive either from the step and restart callbacks of progress(),
 * or directly through show and finish. Every change redraws.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {
constexpr int bar_width = 30;
}

// total_ is kept at least 1, so draw's divisions never divide by zero.
ProgressBar::ProgressBar(const QString& label, int total, int per_step)
    : label_(label), total_(std::max(total, 1)), per_step_(per_step),
      shown_(::isatty(STDERR_FILENO) == 1) {
    draw();
}

ProgressBar::~ProgressBar() {
    clear();
}

void ProgressBar::clear() {
    if (shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

void ProgressBar::show(int done, int total, const QString& note) {
    total = std::max(total, 1);
    // After a reset of the tenths, the next draw logs again from the first tenth, even if an
    // earlier run already passed it.
    if (total != total_ || done < done_)
        tenths_logged_ = 0;
    total_ = total;
    done_ = std::clamp(done, 0, total);
    note_ = note;
    draw();
}

Progress ProgressBar::progress() {
    Progress p;
    // Both callbacks capture this, so the Progress must not outlive the bar. A step is capped at
    // the total.
    p.step = [this] {
        done_ = std::min(done_ + per_step_, total_);
        draw();
    };
    p.restart = [this] {
        done_ = 0;
        tenths_logged_ = 0;
        draw();
    };
    return p;
}

void ProgressBar::finish() {
    done_ = total_;
    draw();
}

void ProgressBar::draw() {
    if (!shown_) {
        // Example: 45 of 100 gives tenth 4, logged only if 4 was not yet reached.
        const int tenths = done_ * 10 / total_;
        if (tenths > tenths_logged_) {
            tenths_logged_ = tenths;
            std::fprintf(stderr, "%s: %d/%d%s\n", qPrintable(label_), done_, total_,
                         qPrintable(note_.isEmpty() ? QString() : QStringLiteral(", ") + note_));
            std::fflush(stderr);
        }
        return;
    }
    const int filled = done_ * bar_width / total_;
    const QString bar = QString(filled, u'█') + QString(bar_width - filled, u'░');
    std::fprintf(stderr, "\r\033[K%s %s %d/%d%s", qPrintable(label_), qPrintable(bar), done_,
                 total_, qPrintable(note_.isEmpty() ? QString() : QStringLiteral(" · ") + note_));
    std::fflush(stderr);
}
