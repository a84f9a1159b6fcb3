#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// The small window with a progress bar shown while the whole parameter set is read or the
// changed parameters are written. The owner shows it, steps it as the exchange reports progress
// and destroys it when the exchange ends. The user cannot close it; "Отмена" (or Escape) asks
// the owner to cancel the exchange.
class load_windows : public QWidget {
    Q_OBJECT

public:
    // Reading form: "Чтение параметров...", bar from 1 to 100.
    load_windows();
    // Writing form: "Запись параметров...", bar from 1 to 300. The argument only selects the
    // form; its value is not used.
    explicit load_windows(int);

    QProgressBar* pb1;
    QPushButton* but_cancel;
    QLabel* step_label; // "Чтение параметров: 120 из 304"

    // Names the step under way and how far it has come: "Чтение параметров: 120 из 304".
    void show_count(int done, int total);

    // One step forward, painted at once; a full bar stays full.
    void change();
    // Back to an empty bar (value 1), painted at once.
    void reset_val();
    // Closes every window and ends the application's event loop.
    void exit();

    // Shown centred on the screen.
    void setVisible(bool visible) override;

signals:
    // "Отмена" or Escape; sent once per window.
    void cancel_requested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Close requests from the window system (the user) are refused; close() from code works.
    void closeEvent(QCloseEvent* event) override;

private:
    load_windows(const QString& title, int maximum);
    void request_cancel();
};
