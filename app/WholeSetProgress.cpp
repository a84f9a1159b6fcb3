/*
 * Opens the progress window of a whole-set exchange and disables the main window while it is open.
 * Its cancel request goes to the tracked job, and the session's hooks do nothing once close has
 * destroyed the window.
 */
#include "WholeSetProgress.h"

#include <QWidget>

void WholeSetProgress::open(bool writing) {
    // Opening again replaces and destroys any window already open.
    progress_ = writing ? std::make_unique<load_windows>(1) : std::make_unique<load_windows>();
    QObject::connect(progress_.get(), &load_windows::cancel_requested, window_,
                     [this] { job_.cancel(); });
    window_->setEnabled(false);
    progress_->show();
    progress_->activateWindow();
}

Progress WholeSetProgress::hooks() {
    return {[this] {
                if (progress_)
                    progress_->change();
            },
            [this] {
                if (progress_)
                    progress_->reset_val();
            },
            [this](int done, int total) {
                if (progress_)
                    progress_->show_count(done, total);
            }};
}

void WholeSetProgress::close() {
    progress_.reset();
    window_->setEnabled(true);
}
