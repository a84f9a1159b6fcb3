// The drive series files' costs, printed beside their goals: loading both shipped series, the
// main window's construction (which builds its model from the QMR file), the start to the first
// window beside its part that reads the series files, and the grid fill of every row of each
// series. Run by hand (see DEVELOPERS.md), offscreen:
//     QT_QPA_PLATFORM=offscreen qmr_series_bench
#include "OwnFolders.h"
#include "app/ParamGrid.h"
#include "app/Start_window.h"
#include "dialogs/Select_device.h"
#include "model/series/SeriesCatalog.h"
#include "model/series/SeriesLoader.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double median_ms(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    const OwnFolders folders; // nothing of the machine's own settings or data
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian));
    const QString dir = SeriesCatalog::shipped_dir();
    if (dir.isEmpty()) {
        std::fprintf(stderr, "no series folder found beside the program\n");
        return 1;
    }
    const double load = median_ms(21, [&] {
        for (const char* name : {"qmr.json", "htw.json"})
            if (!SeriesLoader::load_file(QDir(dir).filePath(QLatin1String(name))).series)
                std::abort();
    });
    std::printf("Loading both shipped series (qmr.json, htw.json), median of 21\n");
    std::printf("  %.1f ms (goal <= 20 ms)\n\n", load);

    const double start = median_ms(5, [] { Start_window w; });
    std::printf("Main window construction, its model from qmr.json, median of 5\n");
    std::printf("  %.1f ms\n\n", start);

    // Start to the first window: built, the device dialog confirmed, the series found taken,
    // shown and painted. Both series are the engineer's own files here (a temporary data
    // folder), so that the same start can be timed from the files, touched before each start so
    // that the scan reads and loads them again, and from the series already in memory (the
    // catalog keeps a file it loaded until it changes).
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QDir().mkpath(SeriesCatalog::user_dir());
    QStringList own;
    for (const char* name : {"qmr.json", "htw.json"}) {
        own << QDir(SeriesCatalog::user_dir()).filePath(QLatin1String(name));
        if (!QFile::copy(QDir(dir).filePath(QLatin1String(name)), own.last()))
            std::abort();
    }
    const auto first_window = [] {
        Start_window w;
        QTimer::singleShot(0, w.form_div, [&w] { w.form_div->button1_Click(); });
        w.show();
        w.grab(); // painted
    };
    first_window(); // the files loaded once
    const double from_memory = median_ms(5, first_window);
    int touched = 0;
    const double from_files = median_ms(5, [&] {
        ++touched;
        for (const QString& path : own) {
            QFile file(path);
            if (!file.open(QIODevice::ReadWrite) ||
                !file.setFileTime(QDateTime::currentDateTime().addSecs(touched),
                                  QFileDevice::FileModificationTime))
                std::abort();
        }
        first_window();
    });
    std::printf("Start to the first window (built, device dialog confirmed, shown, painted), median "
                "of 5\n");
    std::printf("  %.1f ms with both series files read and loaded; %.1f ms with the series in "
                "memory (baseline)\n\n",
                from_files, from_memory);
    qputenv("XDG_DATA_HOME", QFile::encodeName(folders.data())); // the benchmark's own again

    Start_window w;
    w.resize(1400, 900);
    // Showing the window asks for the series first: confirmed as it comes.
    QTimer::singleShot(0, w.form_div, [&w] { w.form_div->button1_Click(); });
    w.show();
    const QList<SeriesCatalog::Entry> found = SeriesCatalog::scan(dir, {});
    for (const char* name : {"QMR", "HTW"}) {
        w.use_series(found, QLatin1String(name));
        const double fill = median_ms(21, [&] { w.display_param_new("Все парметры"); });
        std::printf("Grid fill of all %d rows of %s (display_param_new), median of 21\n",
                    w.dgRegister->model()->rowCount(), name);
        std::printf("  %.1f ms (goal <= 10 ms)\n\n", fill);
    }
    return 0;
}
