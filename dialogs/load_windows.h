#pragma once

#include <QWidget>

class QProgressBar;

// The small window with one progress bar shown while the whole parameter set is read or the
// changed parameters are written. The owner shows it (show()), steps it from its register loop
// on the UI thread without returning to the event loop, and destroys it when the exchange ends;
// the user cannot close it.
class load_windows : public QWidget {
    Q_OBJECT

public:
    // Reading form: "Чтение параметров...", bar from 1 to 100.
    load_windows();
    // Writing form: "Запись параметров...", bar from 1 to 300. The argument only selects the
    // form; its value is not used.
    explicit load_windows(int);

    QProgressBar* pb1;

    // One step forward, painted at once; a full bar stays full.
    void change();
    // Back to an empty bar (value 1), painted at once.
    void reset_val();
    // Closes every window and ends the application's event loop.
    void exit();

    // Showing also waits, briefly and without user input or timers, until the window is on
    // screen: the owner's loop never returns to the event loop, so until then nothing it paints
    // would be seen.
    void setVisible(bool visible) override;

protected:
    // Close requests from the window system (the user) are refused; close() from code works.
    void closeEvent(QCloseEvent* event) override;

private:
    load_windows(const QString& title, int maximum);
};
