// Shows the small windows on a real display and saves screenshots of the whole screen,
// to check their look by eye. The progress window is stepped the way the device model steps
// it: from a busy loop that never returns to the event loop.
//   cmake --build build --target qmr_preview_dialogs
//   xvfb-run -s "-screen 0 1024x768x24" build/dialogs/qmr_preview_dialogs /tmp/shots

#include "dialogs/PathBox.h"
#include "dialogs/Select_device.h"
#include "dialogs/about_win.h"
#include "dialogs/load_windows.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QThread>

#include <cstdio>

namespace {

void shoot(const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    if (QGuiApplication::primaryScreen()->grabWindow(0).save(path))
        std::printf("%s\n", qPrintable(path));
    else
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// Lets the window system settle, as the event loop would between user actions.
void settle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));

    {
        Select_device dialog;
        dialog.show();
        settle();
        shoot(dir, QStringLiteral("select_device"));
    }
    {
        about_win window;
        window.show();
        settle();
        shoot(dir, QStringLiteral("about_win"));
    }
    {
        PathBox box(QStringLiteral("Файловый менеджер не открыл папку резервных копий. Она здесь:"),
                    QStringLiteral("/home/engineer/.local/share/Pelmora/backups"));
        box.show();
        settle();
        shoot(dir, QStringLiteral("path_box"));
    }
    {
        // No settle() from here on: whatever is on screen got there without the event loop.
        load_windows reading;
        reading.show();
        for (int parameter = 1; parameter <= 150; ++parameter) {
            QThread::msleep(2); // one register exchange
            if (parameter % 3 == 0)
                reading.change();
        }
        shoot(dir, QStringLiteral("load_reading_half"));
    }
    {
        load_windows writing(1);
        writing.show();
        for (int parameter = 1; parameter <= 301; ++parameter)
            writing.change();
        shoot(dir, QStringLiteral("load_writing_full"));
        writing.reset_val();
        shoot(dir, QStringLiteral("load_writing_reset"));
    }
    return 0;
}
