#pragma once

#include <QScopeGuard>
#include <QTimer>

// Runs `modal` (a box or a dialog) with the polling timer stopped, so that a failing poll can
// never stack a second box on it; polling resumes afterwards if it ran and `may_resume()` still
// holds (the line may have gone meanwhile). Gives back what `modal` gives.
template <typename MayResume, typename Modal>
auto with_polling_paused(QTimer& polling, MayResume&& may_resume, Modal&& modal) {
    const bool was_polling = polling.isActive();
    polling.stop();
    const auto restart = qScopeGuard([&] {
        if (was_polling && may_resume())
            polling.start();
    });
    return modal();
}
