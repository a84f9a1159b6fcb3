#include "ProgressBar.h"

#include <cstdio>
#include <unistd.h>

namespace {
constexpr int bar_width = 30;
}

ProgressBar::ProgressBar(const QString& label, int total, int per_step)
    : label_(label), total_(std::max(total, 1)), per_step_(per_step),
      shown_(::isatty(STDERR_FILENO) == 1) {
    draw();
}

ProgressBar::~ProgressBar() {
    if (shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

Progress ProgressBar::progress() {
    Progress p;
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
        const int tenths = done_ * 10 / total_;
        if (tenths > tenths_logged_) {
            tenths_logged_ = tenths;
            std::fprintf(stderr, "%s: %d/%d\n", qPrintable(label_), done_, total_);
            std::fflush(stderr);
        }
        return;
    }
    const int filled = done_ * bar_width / total_;
    const QString bar = QString(filled, u'█') + QString(bar_width - filled, u'░');
    std::fprintf(stderr, "\r\033[K%s %s %d/%d", qPrintable(label_), qPrintable(bar), done_, total_);
    std::fflush(stderr);
}
