// The drive series files' costs, printed beside their goals: loading both shipped series, the
// main window's construction (which builds its model from the QMR file) and the grid fill of
// every row of each series. Run by hand (see README), offscreen:
//     QT_QPA_PLATFORM=offscreen qmr_series_bench
#include "app/ParamGrid.h"
#include "app/Start_window.h"
#include "dialogs/Select_device.h"
#include "model/SeriesCatalog.h"
#include "model/SeriesLoader.h"

#include <QApplication>
#include <QDir>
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
