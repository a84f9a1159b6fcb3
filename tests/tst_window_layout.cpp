// The main window's layout on the screens of a desk and a laptop: the design size where it
// fits, maximised on a large screen, and whole on 1366 x 768 at 125 % fonts. Runs once per
// screen (see tests/CMakeLists.txt); screenshots are left in screenshots/.
#include "app/ParamGrid.h"
#include "app/Start_window.h"
#include "dialogs/DesignFont.h"
#include "dialogs/Select_device.h"
#include "sim/DriveSim.h"
#include "tests/WindowFixture.h"

#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The controls of the main window that stand side by side and must never overlap.
QList<QWidget*> placed_controls(Start_window& w) {
    return {w.label_param,      w.cbParameters,   w.labelSerial,   w.cbPort,
            w.labelBoud,        w.cbBoud,         w.label_Adress,  w.idModbus,
            w.label_stop_bits,  w.cbStopbit,      w.label_parity,  w.cbParity,
            w.btnExtras,        w.btnConnect,     w.name_dev_work, w.label_line,
            w.download_param,   w.bn_wtire_param, w.rst_zavod,     w.but_read_csv,
            w.but_write_config, w.label1,         w.label2,        w.filter_row,
            w.dgRegister,       w.gbOnline,       w.gb_inv,        w.menuStrip1};
}

// Every column of the grid inside its viewport, without a horizontal scroll bar.
void check_columns_shown(const QTableView* grid) {
    QVERIFY(!grid->horizontalScrollBar()->isVisible());
    const int columns = grid->model()->columnCount();
    int right = 0;
    for (int c = 0; c < columns; ++c)
        right += grid->columnWidth(c);
    QVERIFY2(right <= grid->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(right).arg(grid->viewport()->width())));
    // The value columns keep their headers' words whole.
    const QFontMetrics header(grid->horizontalHeader()->font());
    for (int c = 1; c < columns; ++c)
        for (const QString& word :
             grid->model()->headerData(c, Qt::Horizontal).toString().split(u' '))
            QVERIFY2(header.horizontalAdvance(word) < grid->columnWidth(c), qPrintable(word));
}

// A legend box as high as its wrapped text needs and inside the window.
void check_legend_whole(const QLabel* label) {
    if (!label->isVisible())
        return;
    QVERIFY2(label->height() >= label->heightForWidth(label->width()),
             qPrintable(label->text() + QDebug::toString(label->geometry())));
    const QFontMetrics metrics(label->font());
    for (const QString& word : label->text().split(u' ', Qt::SkipEmptyParts))
        QVERIFY2(metrics.horizontalAdvance(word.trimmed()) <= label->contentsRect().width(),
                 qPrintable(word));
}

QString screenshot_path(const QString& name) {
    const QString shots = QDir::current().filePath(QStringLiteral("screenshots"));
    QDir().mkpath(shots);
    return shots + u'/' + name + QStringLiteral(".png");
}

} // namespace

class tst_window_layout : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;
    std::unique_ptr<Start_window> w;
    QStringList messages;

    bool laptop() const { return QGuiApplication::primaryScreen()->logicalDotsPerInch() > 100; }


    void start_window() {
        w = std::make_unique<Start_window>();
        w->list_ports = [this] { return QStringList{sim->port()}; };
        capture_messages(*w, messages);
        confirm_device_dialog_soon(*w);
        w->show(); // loads: the device dialog, then the panel
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

    void connect_window() {
        w->btnConnect->click();
        settle(*w);
        QCOMPARE(messages, QStringList());
        QVERIFY(w->connected());
        w->timer1.stop();
    }

    // Every control inside the window, none over another where both are shown, the monitor
    // and the panel at their design sizes.
    void check_placement(const QString& shot) {
        QApplication::processEvents();
        const QList<QWidget*> controls = placed_controls(*w);
        for (QWidget* c : controls)
            if (c->isVisible())
                QVERIFY2(w->rect().contains(c->geometry()),
                         qPrintable(QStringLiteral("%1 %2 outside %3")
                                        .arg(c->metaObject()->className())
                                        .arg(QDebug::toString(c->geometry()))
                                        .arg(QDebug::toString(w->rect()))));
        for (int i = 0; i < controls.size(); ++i)
            for (int j = i + 1; j < controls.size(); ++j) {
                QWidget* a = controls[i];
                QWidget* b = controls[j];
                if (a->isVisible() && b->isVisible())
                    QVERIFY2(!a->geometry().intersects(b->geometry()),
                             qPrintable(QStringLiteral("%1 (%2) overlaps %3 (%4)")
                                            .arg(i)
                                            .arg(QDebug::toString(a->geometry()))
                                            .arg(j)
                                            .arg(QDebug::toString(b->geometry()))));
            }
        QCOMPARE(w->gbOnline->size(), design_size(209, 329));
        QCOMPARE(w->gb_inv->size(), design_size(209, 155));
        check_legend_whole(w->label1);
        check_legend_whole(w->label2);
        QVERIFY(w->grab().save(screenshot_path(shot)));
    }

private slots:
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::Russian));
        sim = std::make_unique<DriveSim>(DriveSim::Options{});
        sim->start();
    }
    void cleanup() {
        w.reset();
        messages.clear();
    }

    void design_size_then_maximised() {
        if (laptop())
            QSKIP("the desk's screen");
        start_window();
        // The design size is the default on a screen that holds it.
        QCOMPARE(w->size(), design_size(1169, 635));
        QVERIFY(w->maximumSize().width() > 1920 && w->maximumSize().height() > 1080);
        check_placement(QStringLiteral("layout_design_disconnected"));
        connect_window();
        check_placement(QStringLiteral("layout_design_connected"));
        const QSize grid = w->dgRegister->size();
        const QSize window = w->size();
        const QSize port = w->cbPort->size();
        const QRect monitor = w->gbOnline->geometry();

        w->showMaximized();
        QTRY_COMPARE(w->frameGeometry(), QGuiApplication::primaryScreen()->availableGeometry());
        check_placement(QStringLiteral("layout_maximised_1920x1080"));
        // The grid takes what the window gained; the panel and the monitor keep their size.
        QCOMPARE(w->dgRegister->width() - grid.width(), w->width() - window.width());
        QCOMPARE(w->dgRegister->height() - grid.height(), w->height() - window.height());
        QCOMPARE(w->cbPort->size(), port);
        QCOMPARE(w->gbOnline->size(), monitor.size());
        // The description column grows with the grid.
        QVERIFY(w->dgRegister->columnWidth(0) > design_size(230, 0).width() + 500);
    }

    void whole_window_on_a_laptop_screen() {
        if (!laptop())
            QSKIP("the laptop's screen");
        start_window();
        QVERIFY(w->grab().save(screenshot_path(QStringLiteral("layout_1366x768_125_start"))));
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(available.contains(w->frameGeometry()),
                 qPrintable(QDebug::toString(w->frameGeometry())));
        check_placement(QStringLiteral("layout_1366x768_125_disconnected"));
        // The menu and the port box, which ran off the screen when the window was fixed.
        QVERIFY(w->menuStrip1->actionGeometry(w->тестToolStripMenuItem->menuAction()).right() <
                w->width());
        connect_window();
        check_placement(QStringLiteral("layout_1366x768_125_connected"));
        QVERIFY(w->dgRegister->height() > design_size(0, 150).height());

        w->showMaximized();
        QTRY_COMPARE(w->frameGeometry(), available);
        check_placement(QStringLiteral("layout_1366x768_125_maximised"));
        check_columns_shown(w->dgRegister);
        // The title names the drive in use.
        const QString port = sim->port().startsWith(u"/dev/") ? sim->port().mid(5) : sim->port();
        QCOMPARE(w->windowTitle(), QStringLiteral("QMR · %1 · адрес 1 — Pelmora").arg(port));
    }

    // A file opened without a drive: its name in the title and the panel, the blue legend
    // saying what blue means there, the pink one gone; back to "Pelmora" when it is left.
    void file_without_a_drive() {
        start_window();
        QCOMPARE(w->windowTitle(), QStringLiteral("Pelmora"));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("qmr_site.csv"));
        QVERIFY(QFile::copy(QFINDTESTDATA("data/qmr_sim_export.csv"), file));
        w->prompts.open_file_name = [&](const QString&) { return file; };
        w->offline_open_item->trigger();
        QTRY_VERIFY(w->offline());
        QCOMPARE(w->windowTitle(), QStringLiteral("qmr_site.csv — Pelmora"));
        QVERIFY(w->label_line->isVisible());
        QCOMPARE(w->label_line->text(), QStringLiteral("Файл: qmr_site.csv"));
        QCOMPARE(w->label1->text(), QStringLiteral("Отличается от заводского"));
        QVERIFY(!w->label2->isVisible());
        if (laptop()) {
            w->showMaximized();
            QTRY_COMPARE(w->frameGeometry(), QGuiApplication::primaryScreen()->availableGeometry());
            check_columns_shown(w->dgRegister);
        }
        check_placement(laptop() ? QStringLiteral("offline_1366x768_125")
                                 : QStringLiteral("offline_design"));

        // Connecting takes the drive's name and the usual legend.
        messages.clear();
        w->prompts.confirm = [](const QString&) { return true; };
        connect_window();
        QVERIFY(w->windowTitle().startsWith(QStringLiteral("QMR · ")));
        QVERIFY(w->label1->text().startsWith(QStringLiteral("Отличается от преобразователя")));
        QVERIFY(w->label2->isVisible());
    }
};

QTEST_MAIN(tst_window_layout)
#include "tst_window_layout.moc"
