// "Поиск ПЧ" from the main window's menu against the simulated drive: the search window's
// states and the connect that follows it.
#include "app/DriveSearchWindow.h"
#include "app/Start_window.h"
#include "dialogs/Select_device.h"
#include "sim/DriveSim.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

namespace {

void save_screenshot(QWidget* window, const QString& name) {
    // Kept beside the test binary (or where QMR_SCREENSHOT_DIR says) to check the look by eye;
    // a picture maker, not a check.
    const QString dir =
        qEnvironmentVariable("QMR_SCREENSHOT_DIR", QDir::currentPath() + "/screenshots");
    if (!QDir().mkpath(dir) || !window->grab().save(dir + "/" + name + ".png"))
        qWarning() << "screenshot not saved:" << name;
}

bool wait_until_done(const DriveSearchWindow& search) {
    return QTest::qWaitFor([&] { return !search.running(); }, 60'000);
}

std::vector<SearchSetting> settings_at(int baud) {
    std::vector<SearchSetting> out;
    for (const SearchSetting& s : all_search_settings())
        if (s.baud == baud)
            out.push_back(s);
    return out;
}

} // namespace

class tst_drive_search_window : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;
    std::unique_ptr<Start_window> w;
    QStringList messages;

    void start_sim(const SimLine& line, int address) {
        DriveSim::Options options;
        options.line = line;
        options.address = address;
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        qputenv("QMR_EXTRA_PORTS", sim->port().toUtf8());
        w = std::make_unique<Start_window>();
        w->prompts.message = [this](const QString& text, const QString& detail) {
            messages << text + " " + detail;
        };
        QTimer::singleShot(0, w->form_div, [this] { w->form_div->button1_Click(); });
        w->Start_window_Load();
    }

    // A search window on the main window's line, as the menu opens it, with the pass narrowed
    // to one speed where a test needs no more.
    std::unique_ptr<DriveSearchWindow> search_window(int only_baud = 0) {
        auto search = std::make_unique<DriveSearchWindow>(
            w->session, sim->port(),
            panel_setting(w->cbBoud->currentText().toInt(), w->cbParity->currentText(),
                          w->cbStopbit->currentText()),
            w->idModbus->value(), w.get());
        if (only_baud != 0)
            search->plan.settings = settings_at(only_baud);
        return search;
    }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian)); }
    void init() { messages.clear(); }
    void cleanup() {
        w.reset();
        sim.reset();
    }

    // The whole pass from the menu; "Подключиться" fills the panel and connects.
    void finds_the_drive_and_connects_to_it() {
        start_sim({19200, 'E', 1}, 7);
        w->idModbus->setValue(7);
        const QList<QAction*> menu = w->тестToolStripMenuItem->actions();
        QVERIFY(menu.contains(w->search_drive_item));
        QCOMPARE(w->search_drive_item->text(), "Поиск ПЧ");
        QCOMPARE(menu.last(), w->выходToolStripMenuItem);
        QVERIFY(w->search_drive_item->isVisible());

        bool window_checked = false;
        QTimer::singleShot(0, w.get(), [&] {
            auto* search = w->findChild<DriveSearchWindow*>();
            QVERIFY(search);
            // A failed check must not leave the modal window open.
            const auto close = qScopeGuard([search] {
                if (search->result() != QDialog::Accepted)
                    search->reject();
            });
            QCOMPARE(search->windowTitle(), "Поиск ПЧ");
            QVERIFY(search->running());
            QVERIFY(search->cancel_button->isEnabled());
            QVERIFY(wait_until_done(*search));
            QCOMPARE(search->status->text(), "Найдено: 1");
            QCOMPARE(search->list->rowCount(), 1);
            QCOMPARE(search->list->item(0, 1)->text(), "19200 бит/с");
            QCOMPARE(search->list->item(0, 2)->text(), "Even, 1 стоп бит");
            QCOMPARE(search->list->item(0, 3)->text(), "адрес 7");
            QCOMPARE(search->list->item(0, 4)->text(), "6, 1, 7");
            QCOMPARE(search->list->item(0, 5)->text(), "ПЧ");
            QCOMPARE(search->progress->value(), search->progress->maximum());
            QVERIFY(!search->cancel_button->isEnabled());
            QVERIFY(search->connect_button->isEnabled()); // the drive is selected
            search->show();
            save_screenshot(search, "search_found");
            window_checked = true;
            search->connect_button->click();
        });
        w->search_drive_item->trigger();

        QVERIFY(window_checked);
        QTRY_VERIFY_WITH_TIMEOUT(!w->line_busy(), 60000); // the connect runs on the line's thread
        QCOMPARE(messages, QStringList());
        QVERIFY(w->connected());
        QCOMPARE(w->cbPort->currentText(), sim->port());
        QCOMPARE(w->cbBoud->currentText(), "19200");
        QCOMPARE(w->cbParity->currentText(), "Even");
        QCOMPARE(w->cbStopbit->currentText(), "1 стоп бит");
        QCOMPARE(w->idModbus->value(), 7);
        QCOMPARE(w->inverter.return_dict_array("PD02").device_value, quint16(7));
        QVERIFY(!w->search_drive_item->isVisible()); // offered only while disconnected
    }

    void nothing_found_says_what_was_tried() {
        start_sim({115200, 'N', 1}, 1); // a speed the drive cannot be set to
        w->idModbus->setValue(12);
        const auto search = search_window();
        search->start();
        search->show();
        QTRY_VERIFY(search->progress->value() > 3);
        QVERIFY(search->status->text().startsWith("Попытка "));
        save_screenshot(search.get(), "search_running");
        QVERIFY(wait_until_done(*search));
        QCOMPARE(search->status->text(), "ПЧ не найден");
        QVERIFY(search->tried->isVisible());
        QVERIFY2(search->tried->text().contains("адреса 1, 12. Попыток: 72."),
                 qPrintable(search->tried->text()));
        QCOMPARE(search->list->rowCount(), 0);
        QVERIFY(!search->connect_button->isEnabled());
        save_screenshot(search.get(), "search_nothing_found");
    }

    // Nothing at the panel's address or 1: all addresses at the panel's settings find it.
    void all_addresses_at_the_panels_settings() {
        start_sim({57600, 'N', 1}, 30);
        const auto search = search_window(57600);
        search->start();
        QVERIFY(wait_until_done(*search));
        QCOMPARE(search->status->text(), "ПЧ не найден");
        QVERIFY(search->all_addresses_button->isEnabled());
        search->all_addresses_button->click();
        QVERIFY(search->running());
        QVERIFY(!search->all_addresses_button->isEnabled());
        QVERIFY(wait_until_done(*search));
        QCOMPARE(search->status->text(), "Найдено: 1");
        QCOMPARE(search->found().front().address, 30);
        QVERIFY(search->found().front().is_drive());
        QCOMPARE(sim->requests().size(), std::size_t(4 + 246 + 1)); // the last reads PD00..PD02
    }

    void cancel_and_close() {
        start_sim({9600, 'N', 1}, 1);
        const auto search = search_window();
        search->start();
        QTRY_VERIFY(search->progress->value() >= 2);
        search->cancel_button->click();
        // The window is done at once; the try in flight may still finish on the line, and no
        // further one goes out.
        QVERIFY(!search->running());
        QVERIFY(!search->cancel_button->isEnabled());
        QCOMPARE(search->status->text(), "Поиск отменён");
        const std::size_t heard = sim->requests().size();
        QTRY_VERIFY_WITH_TIMEOUT(!w->line_busy(), 60000);
        QTest::qWait(200);
        // The try in flight: its status read and, where a drive answers, its PD00..PD02 read.
        QVERIFY2(sim->requests().size() <= heard + 2,
                 qPrintable(QString::number(sim->requests().size() - heard)));
        QVERIFY(sim->requests().size() < 72);

        // Closing while a search runs ends it with the window.
        search->start();
        QTRY_VERIFY(search->progress->value() >= 1);
        search->close_button->click();
        QVERIFY(!search->isVisible());

        // The main window connects at once on the line the search used.
        w->cbBoud->setCurrentText("9600");
        w->btnConnect->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w->line_busy(), 60000);
        QVERIFY(w->connected());
        QCOMPARE(messages, QStringList());
        QCOMPARE(w->inverter.return_dict_array("PD00").device_value, quint16(5)); // read at 9600
    }
};

QTEST_MAIN(tst_drive_search_window)
#include "tst_drive_search_window.moc"
