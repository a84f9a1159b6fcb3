// The watching windows against the simulated drive: the filter row above the grid, the trend
// window, the exchange log and the comparison with a configuration file.
#include "app/CompareWindow.h"
#include "app/ExchangeLogWindow.h"
#include "app/ParamGrid.h"
#include "app/Start_window.h"
#include "app/TrendWindow.h"
#include "dialogs/Select_device.h"
#include "sim/DriveSim.h"
#include "tests/TestFiles.h"
#include "tests/WindowFixture.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The codes of the grid's rows as their headers show them ("P0 - 17" is P017).
QStringList row_codes(const QTableView* grid) {
    QStringList codes;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        codes << grid->model()->headerData(r, Qt::Vertical).toString().remove(2, 3);
    return codes;
}

// Kept beside the test binary (or where QMR_SCREENSHOT_DIR says) to check the look by eye; a
// picture maker, not a check.
void save_screenshot(const QPixmap& shot, const QString& name) {
    const QString dir =
        qEnvironmentVariable("QMR_SCREENSHOT_DIR", QDir::currentPath() + "/screenshots");
    if (!QDir().mkpath(dir) || !shot.save(dir + "/" + name))
        qWarning() << "screenshot not saved:" << name;
}
void save_screenshot(QWidget* window, const QString& name) {
    save_screenshot(window->grab(), name);
}

} // namespace

class tst_watch_windows : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;
    std::unique_ptr<Start_window> w;
    QTemporaryDir dir;
    QStringList messages;
    QStringList details;
    QString chosen_file;
    std::size_t connect_requests = 0;

    QString path(const QString& name) const { return dir.filePath(name); }

    // Exchanges run on the line's thread; the tests go on once it is idle again.
    void poll() {
        w->update_online();
        settle(*w);
    }

    void set_filter(const QString& group, const QString& search, bool changed_only) {
        w->cbParameters->setCurrentText(group);
        w->change_param();
        w->search_box->setText(search);
        w->changed_only_box->setChecked(changed_only);
    }

private slots:
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::Russian));
        QVERIFY(dir.isValid());
    }

    void init() {
        messages.clear();
        details.clear();
        chosen_file.clear();
        DriveSim::Options options;
        options.more_addresses = {7}; // a second drive on the line, silent unless asked
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        w = std::make_unique<Start_window>();
        w->list_ports = [this] { return QStringList{sim->port()}; };
        capture_messages(*w, messages, &details);
        w->prompts.save_file_name = [this](const QString&, const QString&) { return chosen_file; };
        w->prompts.open_file_name = [this](const QString&) { return chosen_file; };
        confirm_device_dialog_soon(*w);
        w->Start_window_Load();
        QVERIFY(!w->trend_item->isEnabled() && !w->compare_item->isEnabled());
        QVERIFY(w->log_item->isEnabled());
        w->btnConnect->click();
        settle(*w);
        QVERIFY(w->connected());
        w->timer1.stop(); // polls are made by hand below
        connect_requests = sim->requests().size();
        sim->clear_requests();
    }

    void cleanup() {
        w.reset();
        sim.reset();
    }

    void filter_combines_search_changed_and_group() {
        QVERIFY(!w->filter_row->isHidden());
        QTableView* grid = w->dgRegister;
        set_filter("Все парметры", "время разгона", false);
        QCOMPARE(row_codes(grid), QStringList({"P017", "P801", "P803", "P805", "P807"}));
        set_filter("P8", "ВРЕМЯ РАЗГОНА", false);
        QCOMPARE(row_codes(grid), QStringList({"P801", "P803", "P805", "P807"}));
        set_filter("Все парметры", "p01", false);
        QCOMPARE(row_codes(grid).size(), 10); // P010..P019, narrowing as the engineer types
        w->search_box->setText("p017");
        QCOMPARE(row_codes(grid), QStringList({"P017"}));

        // Changed only: exactly the rows the grid marks pink, read-only ones never.
        set_filter("Все парметры", "", true);
        QStringList changed;
        for (const QString& code : w->inverter.return_name_param()) {
            if (code.isEmpty())
                break;
            const ParamRecord& rec = w->inverter.return_dict_array(code);
            if (rec.kind != KindReadOnly && rec.device_value != rec.factory_value)
                changed << code;
        }
        QVERIFY(changed.contains("P017") && !changed.contains("P801"));
        QCOMPARE(row_codes(grid), changed);
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            QCOMPARE(background_at(grid, r, 2), QColor(255, 182, 193));
        set_filter("Все парметры", "время разгона", true);
        QCOMPARE(row_codes(grid), QStringList({"P017"}));

        // Editing goes on in the narrowed grid; limits follow.
        const int p017 = row_of(grid, "P017");
        w->tab_chang_par_1(p017, 3, "12,5");
        w->dgRegister_CellValidated(p017, 3);
        QCOMPARE(w->inverter.return_dict_array("P017").edited_value, 125);
        QCOMPARE(background_at(grid, p017, 3), QColor(135, 206, 250));
        QCOMPARE(row_codes(grid), QStringList({"P017"}));

        // The export writes every parameter whatever is shown; nothing went to the drive.
        chosen_file = path("filtered.csv");
        w->but_write_config_Click();
        QCOMPARE(read_all(chosen_file).count("\r\n"), 304);
        QVERIFY(sim->requests().empty());

        set_filter("Все парметры", "", false);
        QCOMPARE(grid->model()->rowCount(), 304);
        QVERIFY(messages.isEmpty());
    }

    void keys_open_each_window_once() {
        w->show();
        QApplication::setActiveWindow(w.get());
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QTest::keyClick(w.get(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(w->search_box->hasFocus());

        QTest::keyClick(w.get(), Qt::Key_T, Qt::ControlModifier);
        QVERIFY(w->trend_win->isVisible());
        QApplication::setActiveWindow(w.get());
        QTest::keyClick(w.get(), Qt::Key_L, Qt::ControlModifier);
        QVERIFY(w->log_win->isVisible());
        w->trend_item->trigger();
        w->log_item->trigger();
        QCOMPARE(w->findChildren<TrendWindow*>().size(), 1);
        QCOMPARE(w->findChildren<ExchangeLogWindow*>().size(), 1);

        // Disconnected: no trend or comparison to ask for; the compare window closes.
        chosen_file = path("compare.csv");
        write_all(chosen_file, "P017,61457,5\r\n");
        w->compare_item->trigger();
        QVERIFY(w->compare_win->isVisible());
        w->btnConnect->click();
        settle(*w);
        QVERIFY(!w->trend_item->isEnabled() && !w->compare_item->isEnabled());
        QVERIFY(!w->compare_win->isVisible());
        QVERIFY(w->trend_win->isVisible()); // the history stays to be read
        QVERIFY(w->filter_row->isHidden());
    }

    void trend_takes_every_poll_and_breaks_at_a_failure() {
        sim->set_reg(0x3000, 1);
        sim->set_reg(0x1002, 5405);
        poll();
        poll();
        sim->add_fault({DriveSim::FaultAction::NoReply, 0, -1, 0, true, 0, 0});
        poll();
        poll();
        const auto& samples = w->trend_win->store.samples();
        QCOMPARE(samples.size(), 4u); // reading, reading, gap, reading
        QVERIFY(!samples[0].gap && !samples[1].gap && samples[2].gap && !samples[3].gap);
        QCOMPARE(samples[0].values[0], 1.0f);
        QCOMPARE(samples[0].values[1], 540.5f);
        // The trend asks nothing of its own: two requests per poll, one failed.
        QCOMPARE(sim->requests().size(), 2u + 2u + 1u + 2u);
        QVERIFY(messages.isEmpty());
    }

    // Each reading says which drive it is from; another drive's readings start a line of their
    // own in the chart, and the file names the drive on every row.
    void trend_keeps_drives_apart() {
        TrendWindow* trend = w->trend_win;
        poll();
        poll();
        w->btnConnect->click(); // to the drive at address 7 on the same line
        settle(*w);
        w->idModbus->setValue(7);
        w->btnConnect->click();
        settle(*w);
        QVERIFY(w->connected());
        w->timer1.stop();
        poll();
        poll();
        const auto& samples = trend->store.samples();
        QCOMPARE(samples.size(), 5u); // two readings, a gap, two readings
        QVERIFY(samples[2].gap);
        QCOMPARE(trend->store.drive_of(samples[1]), sim->port() + ", адрес 1");
        QCOMPARE(trend->store.drive_of(samples[3]), sim->port() + ", адрес 7");

        trend->redraw();
        int shown = 0;
        for (const QCheckBox* box : trend->shown)
            shown += box->isChecked() ? 1 : 0;
        int drawn = 0;
        for (const QAbstractSeries* series : trend->chart->series())
            if (series->isVisible() && static_cast<const QLineSeries*>(series)->count() > 0)
                ++drawn;
        QCOMPARE(drawn, 2 * shown);

        chosen_file = path("trend.csv");
        trend->save_Click();
        const QList<QByteArray> rows = read_all(chosen_file).split('\n');
        QVERIFY(rows[0].contains(";t, с;ПЧ;"));
        QVERIFY2(rows[1].contains((";" + sim->port() + ", адрес 1;").toUtf8()),
                 rows[1].constData());
        QVERIFY2(rows[5].contains((";" + sim->port() + ", адрес 7;").toUtf8()),
                 rows[5].constData());
    }

    void trend_saves_csv_and_png_atomically() {
        TrendWindow* trend = w->trend_win;
        poll();
        poll();
        chosen_file = path("trend.csv");
        trend->save_Click();
        const QByteArray csv = read_all(chosen_file);
        QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
        QCOMPARE(csv.count("\r\n"), 3);
        QVERIFY(csv.contains(";0,000;"));

        chosen_file = path("trend.PNG");
        trend->save_Click();
        QVERIFY(read_all(chosen_file).startsWith("\x89PNG"));

        // A file that cannot be written is reported as the export reports it.
        chosen_file = path("no-such-folder/trend.csv");
        trend->save_Click();
        QCOMPARE(messages, QStringList({"Ошибка записи файла"}));
        QVERIFY(!details.first().isEmpty());
    }

    void trend_window_screenshot_and_cursor() {
        TrendWindow* trend = w->trend_win;
        // Three minutes of a ramp to 50 Hz and back with polling lost for 20 s in between.
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch() - 180000;
        for (int i = 0; i < 360; ++i) {
            const qint64 t = t0 + i * 500;
            if (i >= 150 && i < 190) {
                trend->take_sample(t, false, {}, {});
                continue;
            }
            const float f =
                i < 200 ? std::min(50.0f, i * 0.5f) : std::max(0.0f, 50 - (i - 200) * 0.4f);
            trend->take_sample(t, true,
                               {f > 0 ? 1.0f : 3.0f, 545.0f - f * 0.2f, f * 7.6f, f * 0.09f + 0.5f,
                                f * 40, f > 0 ? 35.0f : 0.0f, f},
                               trend_drive_name(w->session.line()));
        }
        w->trend_item->trigger();
        trend->resize(1000, 560);
        trend->redraw();
        QTest::qWait(50);
        const QRectF plot = trend->chart->plotArea();
        const QPoint middle = trend->view->mapFromScene(trend->chart->mapToScene(plot.center()));
        trend->point_at(middle);
        QVERIFY2(trend->cursor_label->text().contains("Uзпт, В: 5"),
                 qPrintable(trend->cursor_label->text()));
        trend->point_at(QPoint(1, 1)); // outside the plot: nothing to read
        QVERIFY(trend->cursor_label->text().isEmpty());
        trend->point_at(middle);
        save_screenshot(trend, "trend.png");

        // Paused, the chart holds still while samples go on being kept.
        trend->pause_button->click();
        QCOMPARE(trend->pause_button->text(), "Продолжить");
        const std::size_t kept = trend->store.samples().size();
        poll();
        QCOMPARE(trend->store.samples().size(), kept + 1);
        trend->pause_button->click();
        QCOMPARE(trend->pause_button->text(), "Пауза");
    }

    void log_shows_every_request_and_can_pause_clear_and_save() {
        ExchangeLogWindow* log = w->log_win;
        w->log_item->trigger();
        const int after_connect = log->text->blockCount();
        QCOMPARE(std::size_t(after_connect), connect_requests); // one line per request
        QVERIFY(log->text->toPlainText().contains("0xF000"));

        log->pause_button->click();
        poll();
        log->fetch();
        QCOMPARE(log->text->blockCount(), after_connect);
        log->pause_button->click(); // resuming shows what came meanwhile
        QCOMPARE(log->text->blockCount(), after_connect + 2);
        QVERIFY(log->text->toPlainText().endsWith(
            exchange_text(w->inverter.exchange_log->since(0).back())));

        sim->add_fault({DriveSim::FaultAction::NoReply, 0, -1, 0, true, 0, 0});
        poll();
        log->fetch();
        const QString last = log->text->toPlainText().section('\n', -1);
        QVERIFY2(last.contains("0x3000") && last.contains("ОШИБКА"), qPrintable(last));
        save_screenshot(log, "exchange_log.png");

        chosen_file = path("log.txt");
        log->save_Click();
        const QByteArray saved = read_all(chosen_file);
        QCOMPARE(saved.count("\r\n"), log->text->blockCount());

        log->copy_Click(); // nothing selected: all of it
        QCOMPARE(QGuiApplication::clipboard()->text(), log->text->toPlainText());

        log->clear_Click();
        QVERIFY(log->text->toPlainText().isEmpty());
        QCOMPARE(w->inverter.exchange_log->size(), 0u);
        poll();
        log->fetch();
        QCOMPARE(log->text->blockCount(), 2);
        QVERIFY(messages.isEmpty());
    }

    void compare_shows_differences_and_loads_as_the_import_does() {
        chosen_file = path("drive.csv");
        w->but_write_config_Click();
        QByteArray file = read_all(chosen_file);
        file.replace("P017,61457,100\r\n", "P017,61457,125\r\n"); // these three differ
        file.replace("P018,61458,100\r\n", "P018,61458,150\r\n");
        file.replace("P010,61450,5000\r\n", "P010,61450,6000\r\n");
        file.replace("P015,61455,", "P015,61455,9999\r\nX,"); // a bad line (and another)
        file.replace("PA01,64001,500\r\n", "");               // missing: not listed
        file.append("garbage\r\n");
        write_all(chosen_file, file);
        w->inverter.write_param_file("P018", 55); // an edit the comparison leaves alone

        w->compare_item->trigger();
        CompareWindow* compare = w->compare_win;
        QVERIFY(compare->isVisible());
        QVERIFY(messages.isEmpty());
        QCOMPARE(compare->table->rowCount(), 3);
        QStringList first_row;
        for (int column = 0; column < 4; ++column)
            first_row << compare->table->item(0, column)->text();
        QCOMPARE(first_row, QStringList({"P010", "Максимальная частотота, Гц", "50,00", "60,00"}));
        QCOMPARE(compare->table->item(1, 0)->text(), "P017");
        QCOMPARE(compare->table->item(2, 0)->text(), "P018");
        QCOMPARE(compare->table->item(2, 3)->text(), "15,0");
        QVERIFY2(compare->summary_label->text().startsWith(
                     "Отличаются от ПЧ: 3. Не сравнены некорректные строки файла: "),
                 qPrintable(compare->summary_label->text()));
        QCOMPARE(w->inverter.return_dict_array("P017").edited_value, 100);
        QCOMPARE(w->inverter.return_dict_array("P018").edited_value, 55);
        save_screenshot(compare, "compare.png");

        // Loading is the import itself: the same summary, the same edits.
        compare->load_button->click();
        QCOMPARE(messages.size(), 1);
        const QString summary = messages.first();
        QVERIFY2(summary.startsWith("Количествно отличных параметров: 3. Некорректных строк в "
                                    "файле: "),
                 qPrintable(summary));
        QCOMPARE(w->inverter.return_dict_array("P017").edited_value, 125);
        QCOMPARE(w->inverter.return_dict_array("P018").edited_value, 150);
        const OrderedMap<ParamRecord> loaded = w->inverter.param_QMR;
        messages.clear();
        w->but_read_csv_Click();
        QCOMPARE(messages, QStringList({summary}));
        for (const auto& [code, rec] : w->inverter.param_QMR)
            QVERIFY2(rec == loaded.at(code), qPrintable(code));
        QVERIFY(sim->requests().empty());

        // A file that cannot be read is reported as the import reports it.
        messages.clear();
        chosen_file = path("no-such.csv");
        w->compare_item->trigger();
        QCOMPARE(messages, QStringList({"Ошибка чтения файла"}));

        // Neither a file with no configuration line (it would compare as equal) nor a FIFO
        // with no writer (it would block the window) gets compared.
        write_all(path("empty.csv"), "");
        QVERIFY(mkfifo(QFile::encodeName(path("fifo.csv")).constData(), 0600) == 0);
        for (const char* name : {"empty.csv", "fifo.csv"}) {
            messages.clear();
            details.clear();
            chosen_file = path(QString::fromLatin1(name));
            w->compare_item->trigger();
            QCOMPARE(messages, QStringList({"Ошибка чтения файла"}));
            QVERIFY2(!details.first().isEmpty(), name);
        }
        QCOMPARE(details.first(), "это не обычный файл (устройство, канал или каталог)");
    }

    // What the engineer sees: the narrowed grid painted in the grid's colours, the drive's
    // value that differs from the factory one pink, the code column not.
    void filter_row_shows_the_narrowed_grid_in_its_colours() {
        set_filter("Все парметры", "время разгона", true);
        poll();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTableView* grid = w->dgRegister;
        QCOMPARE(row_codes(grid), QStringList({"P017"}));
        grid->clearSelection();
        const QPixmap shot = w->grab();
        save_screenshot(shot, "connected_filter.png");
        const QImage image = shot.toImage();
        // A little below the cell's top edge: inside the cell, clear of its text and frame.
        const auto painted = [&](int column) {
            const QRect cell = grid->visualRect(grid->model()->index(0, column));
            const QPoint at =
                grid->viewport()->mapTo(w.get(), QPoint(cell.center().x(), cell.top() + 3));
            return image.pixelColor(at * image.devicePixelRatio());
        };
        QCOMPARE(painted(2), QColor(255, 182, 193));
        QVERIFY(painted(0) != QColor(255, 182, 193));
        QVERIFY(w->filter_row->isVisible());
    }
};

QTEST_MAIN(tst_watch_windows)
#include "tst_watch_windows.moc"
