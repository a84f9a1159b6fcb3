// The main window against the simulated drive: start-up, connecting, the grid, editing, the
// actions on the whole set and the online monitor.
#include "app/ParamGrid.h"
#include "app/Start_window.h"
#include "dialogs/Select_device.h"
#include "dialogs/load_windows.h"
#include "sim/DriveSim.h"
#include "tests/TestFiles.h"
#include "tests/WindowFixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

namespace {

// Descriptors of this process open on the given pseudo-terminal.
int descriptors_on(const QString& tty) {
    // Resolving the link first lets a symlinked terminal path match the targets of the
    // /proc/self/fd entries, which are real paths; without /proc the list is empty and the count
    // stays zero.
    const QString target = QFileInfo(tty).canonicalFilePath();
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System is needed because the fd entries are symlinks to device files; each one whose
    // target equals the terminal adds one through the bool-to-int conversion.
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot))
        n += QFileInfo(fds.filePath(fd)).symLinkTarget() == target;
    return n;
}

// Expected cell backgrounds: sky blue marks an edit that differs from the drive's value, pink a
// drive value that differs from the factory one, as the checks further down bear out.
const QColor sky_blue(135, 206, 250);
const QColor pink(255, 182, 193);

// Reads the display-role data of a cell as text; an index outside the model is invalid, so its
// data turns into an empty string.
QString text_at(const QTableView* grid, int row, int column) {
    return grid->model()->index(row, column).data().toString();
}

// Flags come straight from the model, so whether a cell takes edits is checked without opening an
// editor.
Qt::ItemFlags flags_at(const QTableView* grid, int row, int column) {
    return grid->model()->flags(grid->model()->index(row, column));
}

// Row headers carry the group-and-number labels such as "P0 - 08" that the grid tests compare.
QString row_header_at(const QTableView* grid, int row) {
    return grid->model()->headerData(row, Qt::Vertical).toString();
}

int rows_of(const QTableView* grid) {
    return grid->model()->rowCount();
}

// Setting the current index is what the later edit() calls, key clicks and F2 act on.
void set_current_cell(QTableView* grid, int row, int column) {
    grid->setCurrentIndex(grid->model()->index(row, column));
}

} // namespace

class tst_start_window : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;
    // Declared after the simulator, so when the test object is destroyed the window goes first;
    // cleanup() resets them in that same order.
    std::unique_ptr<Start_window> w;
    // Every box text the window shows or asks, in order; filled by capture_messages and by the
    // confirm prompt installed in make_window.
    QStringList messages;
    // Detail texts that go with the collected messages; tests read details.first() right after a
    // failure to see its cause.
    QStringList details;
    // What the confirm prompt answers; init() puts it back to yes before each test, and
    // factory_reset_asks_first switches it to no.
    bool confirm_answer = true;

    // Builds and loads a window on the given port list; the environment variable is set before
    // construction, so the window's port listing already sees it, and an empty list also replaces
    // the lister so that the machine's own serial ports stay out.
    void make_window(const QString& ports) {
        qputenv("QMR_EXTRA_PORTS", ports.toUtf8());
        w = std::make_unique<Start_window>();
        if (ports.isEmpty())
            w->list_ports = [] { return QStringList(); }; // a machine without serial ports
        // The prompts are replaced before Start_window_Load, since loading can already show a box,
        // as start_up_without_a_port_hides_connect expects with "Не найден COM порт".
        capture_messages(*w, messages, &details);
        w->prompts.confirm = [this](const QString& question) {
            messages << question;
            return confirm_answer;
        };
        // Unwritten edits are left behind, as the tests here expect; the questions themselves
        // are tried in tst_safe_changes.
        w->prompts.choose = [](const QString&, const QString&, const QStringList& buttons) {
            // With three or more buttons the second one is picked, otherwise the last: {a, b, c}
            // gives 1, {a, b} gives 1 and {a} gives 0.
            return buttons.size() > 2 ? 1 : int(buttons.size()) - 1;
        };
        answer_write_lists(*w);
        confirm_device_dialog_soon(*w);
        // Loading fills the connection panel; start_up_fills_the_connection_panel checks its
        // defaults of 57600 bit/s, no parity, one stop bit and address 1.
        w->Start_window_Load();
        // The drive's own requests are counted below, one register per request.
        w->single_reads_item->setChecked(true);
    }

    // Waits until every exchange the window posted to the line has come back.

    void connect_window() {
        // The click connects and reads the whole set; settle() waits for that exchange, and the
        // empty message list then proves no box came up on the way.
        w->btnConnect->click();
        settle(*w);
        QCOMPARE(messages, QStringList());
        QVERIFY(w->connected());
        // The tests poll by hand; a tick of their own between two steps would be one poll more.
        w->timer1.setInterval(std::chrono::hours(1));
        // The log is emptied after the connect's reads, so each test counts only its own requests,
        // e.g. 304 for a whole-set read with single reads on.
        sim->clear_requests();
    }

    // Edits one cell of column 3 as the user does when leaving it.
    void edit(const QString& code, const QString& text) {
        // A code not found in the grid is reported by name instead of editing a negative row.
        const int row = row_of(w->dgRegister, code);
        QVERIFY2(row >= 0, qPrintable(code));
        // The text goes into the cell first and is checked second, in the order that leaving the
        // cell gives.
        w->tab_chang_par_1(row, 3, text);
        w->dgRegister_CellValidated(row, 3);
    }

    // Opens the editor of a column-3 cell on a shown window and types into it.
    QLineEdit* type_into(const QString& code, const QString& text) {
        // Shown and activated first, so that edit() opens a real editor that can take focus.
        w->show();
        QApplication::setActiveWindow(w.get());
        const int row = row_of(w->dgRegister, code);
        set_current_cell(w->dgRegister, row, 3);
        w->dgRegister->edit(w->dgRegister->model()->index(row, 3));
        // The editor is found as a child of the grid; if none opened, nullptr comes back and the
        // caller's QVERIFY fails on it.
        auto* editor = w->dgRegister->findChild<QLineEdit*>();
        if (editor) {
            editor->setFocus();
            editor->setText(text);
        }
        return editor;
    }

    // Every reply from now on comes late, so a whole-set exchange lasts a few seconds.
    void slow_drive() {
        // Added once; cleanup() discards the simulator and its faults with it, so the next test
        // starts at full speed.
        sim->add_fault({DriveSim::FaultAction::LateReply, 0, -1, 0, false, 0, 15});
    }

    // Waits until the progress window has moved `steps` steps.
    void wait_for_progress(int steps) {
        // Up to 30 s because the slowed drive stretches each step; the window must exist before
        // its bar is read, and a value past `steps` proves the exchange is under way before the
        // test acts on it.
        QTRY_VERIFY_WITH_TIMEOUT(
            w->progress_window() != nullptr && w->progress_window()->pb1->value() > steps, 30000);
    }

private slots:
    void initTestCase() {
        // The Russian locale sets the decimal comma that every expected text here uses, such as
        // "0,05"; it is set once for the whole run.
        QLocale::setDefault(QLocale(QLocale::Russian));
        // The port list offers the gateways the user reached before: none here.
        QStandardPaths::setTestModeEnabled(true);
        // Test mode is switched on before the clear, so the clear acts on the test-mode settings
        // locations.
        QSettings(QStringLiteral("qmr-tool"), QStringLiteral("qmr-tool")).clear();
    }

    void init() {
        // QtTest runs every test and data row on this one object, so the shared state is reset
        // here each time.
        messages.clear();
        details.clear();
        confirm_answer = true;
        // A fresh simulator with default options for each test, so faults, register changes and
        // line moves of one test never reach the next.
        sim = std::make_unique<DriveSim>(DriveSim::Options{});
        sim->start();
        // The window's port list is just the simulator's port, passed through QMR_EXTRA_PORTS.
        make_window(sim->port());
    }

    void cleanup() {
        // The window goes before the simulator, so it never outlives the line it talks to.
        w.reset();
        sim.reset();
    }

    void start_up_fills_the_connection_panel() {
        QCOMPARE(w->name_dev_work->text(), "QMR");
        QCOMPARE(w->Select_dev, "QMR");
        QCOMPARE(w->cbPort->itemText(0), sim->port());
        QCOMPARE(w->cbPort->currentIndex(), 0);
        QCOMPARE(w->cbBoud->currentText(), "57600");
        QCOMPARE(w->cbBoud->count(), 10);
        QCOMPARE(w->cbParameters->currentText(), "Все парметры");
        QCOMPARE(w->cbParameters->count(), 13);
        QCOMPARE(w->cbStopbit->currentText(), "1 стоп бит");
        QCOMPARE(w->cbParity->currentText(), "Non");
        QCOMPARE(w->idModbus->value(), 1);
        QCOMPARE(w->idModbus->minimum(), 1);
        QCOMPARE(w->idModbus->maximum(), 249);
        QCOMPARE(w->btnConnect->text(), "Подключиться");
        QVERIFY(!w->btnConnect->isHidden());
        QVERIFY(w->dgRegister->isHidden());
        QVERIFY(w->gbOnline->isHidden());
        QVERIFY(!w->timer1.isActive());
        QVERIFY(messages.isEmpty());

        // Two paths joined with the platform's list separator, ':' on Unix; available_ports must
        // put them first and in order.
        const QString extra = QStringList({"/tmp/a", "/tmp/b"}).join(QDir::listSeparator());
        qputenv("QMR_EXTRA_PORTS", extra.toUtf8());
        // Only the first two entries are compared, since what follows them depends on the
        // machine's ports.
        QCOMPARE(Start_window::available_ports().mid(0, 2), QStringList({"/tmp/a", "/tmp/b"}));
    }

    void start_up_without_a_port_hides_connect() {
        w.reset();
        make_window(QString());
        // With no port the load itself says so once, and the connect button is hidden.
        QCOMPARE(messages, QStringList({"Не найден COM порт"}));
        QVERIFY(w->btnConnect->isHidden());
        QCOMPARE(w->cbBoud->currentText(), "57600"); // ready for a port that comes later
        // Choosing a device stays possible without a port.
        QVERIFY(w->select_dev_ToolStripMenuItem->isVisible());
    }

    // The list is read again on opening; the selection stays on its port while that exists.
    void ports_plugged_in_later_appear() {
        w.reset();
        make_window(QString());
        // The list is captured by reference, so each assignment below changes what the next popup
        // reads.
        QStringList ports;
        w->list_ports = [&] { return ports; };
        w->show();
        ports = {sim->port(), "/dev/ttyUSB0"};
        // Opening the popup is what reads the list again; hiding it at once keeps the test from
        // blocking on it.
        w->cbPort->showPopup();
        w->cbPort->hidePopup();
        QCOMPARE(w->cbPort->count(), 2 + 1); // and "Сетевой шлюз…"
        QCOMPARE(w->cbPort->currentText(), sim->port());
        QVERIFY(!w->btnConnect->isHidden());
        // Selects "/dev/ttyUSB0" so the next list can move it from index 1 to index 2.
        w->cbPort->setCurrentIndex(1);
        ports = {sim->port(), "/dev/ttyACM0", "/dev/ttyUSB0"};
        w->cbPort->showPopup();
        w->cbPort->hidePopup();
        // The selection followed its port by name when "/dev/ttyACM0" was inserted before it.
        QCOMPARE(w->cbPort->currentText(), "/dev/ttyUSB0");
        ports = {sim->port()};
        w->cbPort->showPopup();
        w->cbPort->hidePopup();
        QCOMPARE(w->cbPort->currentText(), sim->port()); // its port gone: the first one
        w->cbPort->setCurrentIndex(0);
        w->btnConnect->click();
        settle(*w);
        QVERIFY(w->connected());
        ports.clear(); // not read while connected
        w->cbPort->showPopup();
        w->cbPort->hidePopup();
        // Still the simulator's port plus the gateway entry: the emptied list was not read.
        QCOMPARE(w->cbPort->count(), 1 + 1);
    }

    void connect_reads_and_disconnect_closes_the_line() {
        connect_window();
        QCOMPARE(w->btnConnect->text(), "Отключиться");
        QVERIFY(!w->dgRegister->isHidden());
        QVERIFY(!w->gbOnline->isHidden() && !w->gb_inv->isHidden());
        QVERIFY(w->cbPort->isHidden());
        QVERIFY(!w->select_dev_ToolStripMenuItem->isVisible());
        QVERIFY(w->timer1.isActive());
        // 304 rows is the whole set shown under the default group "Все парметры".
        QCOMPARE(rows_of(w->dgRegister), 304);
        QCOMPARE(w->dg_Online->verticalHeaderItem(1)->text(), "Uзпт, В");

        w->btnConnect->click();
        settle(*w);
        QCOMPARE(w->btnConnect->text(), "Подключиться");
        QVERIFY(w->dgRegister->isHidden());
        QVERIFY(!w->timer1.isActive());
        QVERIFY(sim->requests().empty()); // nothing is sent on disconnect

        // Connecting again resets every edit to the drive's value.
        w->inverter.write_param_file("P017", 555);
        w->btnConnect->click();
        settle(*w);
        // With single reads on, a whole-set read is one request per register: 304 of them.
        QCOMPARE(sim->requests().size(), 304u);
        // The edit of 555 is gone: the reconnect's read set both values to the drive's.
        QCOMPARE(w->inverter.return_dict_array("P017").edited_value,
                 w->inverter.return_dict_array("P017").device_value);
    }

    // Every way back to the panel closes the port.
    void returning_to_the_panel_releases_the_port_data() {
        // Each row is a different way of losing the connection; every one must leave no descriptor
        // of this process on the terminal.
        QTest::addColumn<QString>("way");
        for (const char* way : {"disconnect", "failed connect", "failed read action",
                                "failed read-back", "three failed polls"})
            QTest::newRow(way) << way;
    }
    void returning_to_the_panel_releases_the_port() {
        QFETCH(QString, way);
        // The path is taken now, while the simulator is plugged in, to count descriptors on it
        // afterwards.
        const QString tty = sim->pty_path();
        const DriveSim::Fault silent{DriveSim::FaultAction::NoReply, 0, -1, 0, false, 0, 0};
        if (way == "failed connect") {
            sim->add_fault(silent);
            w->btnConnect->click();
            settle(*w);
            QCOMPARE(messages, QStringList({"Ошибка"}));
        } else {
            connect_window();
            // Connected, the tool holds exactly one descriptor on the terminal; a second would
            // mean the port was opened twice.
            QCOMPARE(descriptors_on(tty), 1);
            if (way == "disconnect") {
                w->btnConnect->click();
                settle(*w);
            } else if (way == "failed read action") {
                sim->add_fault(silent);
                w->download_param->click();
                settle(*w);
            } else if (way == "failed read-back") {
                // The write gets through; the whole set read after it does not.
                edit("P017", "15,0");
                sim->add_fault({DriveSim::FaultAction::NoReply, 3, 0xF000, 0, false, 0, 0});
                w->bn_wtire_param->click();
                settle(*w);
            } else {
                sim->add_fault(silent);
                // Three failed polls in a row are what drops the connection, as
                // polling_failures_disconnect_once shows step by step.
                for (int i = 0; i < 3; ++i)
                    w->update_online();
                settle(*w);
            }
        }
        QVERIFY(!w->connected());
        // The count drops from one to zero on each way out.
        QCOMPARE(descriptors_on(tty), 0);
        // The tool itself can open the port again.
        sim->clear_faults();
        messages.clear();
        connect_window();
    }

    void failed_connect_returns_to_the_panel() {
        // The list is replaced with a path that does not exist, so opening the port itself fails
        // rather than the drive staying silent.
        w->cbPort->clear();
        w->cbPort->addItem("/dev/qmr-no-such-port");
        w->btnConnect->click();
        settle(*w);
        QCOMPARE(messages, QStringList({"Ошибка"}));
        QVERIFY(!details.first().isEmpty()); // the cause goes with the fixed text
        QCOMPARE(w->btnConnect->text(), "Подключиться");
        QVERIFY(!w->cbPort->isHidden());
        QVERIFY(!w->timer1.isActive());
    }

    void grid_shows_groups_in_code_list_order() {
        // 64536 read as signed 16 bits is 64536 - 65536 = -1000; with one decimal that shows as
        // "-100,0".
        sim->set_reg(0xF40E, 64536); // P414, signed, one decimal
        // A raw 5 with two decimals shows as "0,05".
        sim->set_reg(0xF015, 5);     // P021, two decimals
        connect_window();
        QTableView* grid = w->dgRegister;
        QCOMPARE(row_header_at(grid, 0), "P0 - 00");
        QCOMPARE(row_header_at(grid, 10), "P0 - 10");
        QCOMPARE(row_header_at(grid, 8), "P0 - 08");
        // Column 2 holds the drive's value, 3 the edited one, 4 and 5 the lower and upper limits,
        // as the checks in this class bear out.
        QCOMPARE(grid->model()->headerData(3, Qt::Horizontal).toString(), "Изм. значения");

        // P000 is a row without a value: every value column shows "-", and it neither takes edits
        // nor gets a colour.
        const int p000 = row_of(grid, "P000");
        QCOMPARE(text_at(grid, p000, 1), "-");
        QCOMPARE(text_at(grid, p000, 3), "-");
        QCOMPARE(text_at(grid, p000, 4), "-");
        QCOMPARE(text_at(grid, p000, 5), "-");
        QVERIFY(!(flags_at(grid, p000, 3) & Qt::ItemIsEditable));
        // An invalid QColor means no background is set at all.
        QCOMPARE(background_at(grid, p000, 2), QColor());
        // Only column 3 takes edits; the drive's value in column 2 never does.
        QVERIFY(flags_at(grid, row_of(grid, "P001"), 3) & Qt::ItemIsEditable);
        QVERIFY(!(flags_at(grid, row_of(grid, "P001"), 2) & Qt::ItemIsEditable));

        QCOMPARE(text_at(grid, row_of(grid, "P414"), 2), "-100,0");
        QCOMPARE(text_at(grid, row_of(grid, "P414"), 4), "-100,0");
        QCOMPARE(text_at(grid, row_of(grid, "P021"), 2), "0,05");
        // Pink marks P021's drive value of 0,05 as not the factory one.
        QCOMPARE(background_at(grid, row_of(grid, "P021"), 2), pink);
        // A name may span two lines, as this one does.
        QCOMPARE(text_at(grid, row_of(grid, "P916"), 0), "Ошибка 1\n (последняя)");

        // change_param() is called by hand to rebuild the grid for the chosen group.
        w->cbParameters->setCurrentText("P1");
        w->change_param();
        // Group P1 holds eleven rows, P1 - 00 to P1 - 10.
        QCOMPARE(rows_of(grid), 11);
        QCOMPARE(row_header_at(grid, 10), "P1 - 10");
        w->cbParameters->setCurrentText("PA");
        w->change_param();
        QCOMPARE(rows_of(grid), 27);
        w->cbParameters->setCurrentText("P3");
        w->change_param();
        QCOMPARE(rows_of(grid), 15);
        for (int r = 0; r < rows_of(grid); ++r)
            QVERIFY(row_header_at(grid, r).startsWith("P3 - "));
    }

    // Each row types one text into one parameter and names the box expected, the raw value then
    // stored and the text the cell then shows.
    void editing_checks_limits_and_scales_exactly_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("stored"); // -1: unchanged
        QTest::addColumn<QString>("shown");
        // P015 has one decimal: "0,5" is raw 5, its lower limit, and "16" is raw 160, its upper
        // one.
        QTest::newRow("lower limit") << "P015"
                                     << "0,5"
                                     << "" << 5 << "0,5";
        QTest::newRow("upper limit") << "P015"
                                     << "16"
                                     << "" << 160 << "16,0";
        QTest::newRow("below") << "P015"
                               << "0,4"
                               << "Число вне диапазона" << -1 << "";
        // "16,01" is refused rather than cut to 16,0, so the limit check sees every typed digit
        // before any cutting.
        QTest::newRow("above by a digit past the decimals") << "P015"
                                                            << "16,01"
                                                            << "Число вне диапазона" << -1 << "";
        QTest::newRow("cut, not rounded") << "P015"
                                          << "1,29"
                                          << "" << 12 << "1,2";
        // Two-decimal values that binary floating point cannot hold exactly, such as 60,10 and
        // 1,15, must still give 6010 and 115.
        QTest::newRow("60,10 exactly") << "P010"
                                       << "60,10"
                                       << "" << 6010 << "60,10";
        QTest::newRow("1,15 exactly") << "P010"
                                      << "1,15"
                                      << "" << 115 << "1,15";
        // A negative value is stored as its 16-bit two's complement: -50,5 is raw -505, stored as
        // 65536 - 505 = 65031.
        QTest::newRow("signed") << "P414"
                                << "-50,5"
                                << "" << 65536 - 505 << "-50,5";
        QTest::newRow("signed below") << "P414"
                                      << "-100,1"
                                      << "Число вне диапазона" << -1 << "";
        QTest::newRow("letters") << "P015"
                                 << "abc"
                                 << "Некорректные данные" << -1 << "";
        // A dot is also taken as the decimal separator under the Russian locale: "1.5" gives raw
        // 15.
        QTest::newRow("dot under Russian locale") << "P015"
                                                  << "1.5"
                                                  << "" << 15 << "1,5";
        QTest::newRow("comma and dot") << "P015"
                                       << "1,2.3"
                                       << "Некорректные данные" << -1 << "";
        // A lone minus brings no box and leaves both the value and the cell as they were.
        QTest::newRow("lone minus") << "P015"
                                    << "-"
                                    << "" << -1 << "";
        // For P912 the values 11, 10 and 0 pass while 2 is out of range, so its allowed values are
        // not one interval; "011" is refused as malformed rather than read as 11.
        QTest::newRow("digitwise 11") << "P912"
                                      << "11"
                                      << "" << 11 << "11";
        QTest::newRow("digitwise 10") << "P912"
                                      << "10"
                                      << "" << 10 << "10";
        QTest::newRow("digitwise 0") << "P912"
                                     << "0"
                                     << "" << 0 << "0";
        QTest::newRow("digitwise 2") << "P912"
                                     << "2"
                                     << "Число вне диапазона" << -1 << "";
        QTest::newRow("digitwise 011") << "P912"
                                       << "011"
                                       << "Некорректные данные" << -1 << "";
        // For P007, 24 passes while the smaller 15 is out of range.
        QTest::newRow("digitwise 24") << "P007"
                                      << "24"
                                      << "" << 24 << "24";
        QTest::newRow("digitwise 15") << "P007"
                                      << "15"
                                      << "Число вне диапазона" << -1 << "";
    }
    void editing_checks_limits_and_scales_exactly() {
        QFETCH(QString, code);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(int, stored);
        QFETCH(QString, shown);
        connect_window();
        // The value before the edit is what a refused entry must leave behind.
        const quint16 before = w->inverter.return_dict_array(code).edited_value;
        edit(code, typed);
        QCOMPARE(messages, message.isEmpty() ? QStringList() : QStringList({message}));
        const quint16 after = w->inverter.return_dict_array(code).edited_value;
        // A negative `stored` means unchanged, so the check falls back to `before`.
        QCOMPARE(int(after), stored < 0 ? int(before) : stored);
        const int row = row_of(w->dgRegister, code);
        const QString cell = text_at(w->dgRegister, row, 3);
        // An empty `shown` means the cell must go back to the drive's value in column 2.
        QCOMPARE(cell, shown.isEmpty() ? text_at(w->dgRegister, row, 2) : shown);
        QVERIFY(sim->requests().empty()); // nothing goes to the drive
    }

    void edited_cells_are_coloured_and_limits_follow() {
        connect_window();
        QTableView* grid = w->dgRegister;
        const int p015 = row_of(grid, "P015");
        // The drive's own text is typed back later to show that the colour depends on the value,
        // not on the cell having been edited.
        const QString drive_text = text_at(grid, p015, 2);
        edit("P015", "12,3");
        QCOMPARE(background_at(grid, p015, 3), sky_blue);
        edit("P015", drive_text);
        // White here, while a cell settled by a write has no background set, as
        // write_action_writes_and_reads_back checks.
        QCOMPARE(background_at(grid, p015, 3), QColor(Qt::white));

        edit("P010", "40,00");
        // P010's new value becomes P008's upper limit in column 5 at once.
        QCOMPARE(text_at(grid, row_of(grid, "P008"), 5), "40,00");
        // P010's raw value, as the drive itself bounds P955.
        QCOMPARE(text_at(grid, row_of(grid, "P955"), 5), "400,0");
        // The new limit is what the next edit is checked against.
        edit("P008", "45,00");
        // 45,00 is above the 40,00 just set as P008's limit.
        QCOMPARE(messages, QStringList({"Число вне диапазона"}));
    }

    // Typed keys edit the cell under them and never move the selection to another parameter.
    void typing_edits_the_current_cell() {
        connect_window();
        w->show();
        QApplication::setActiveWindow(w.get());
        QTableView* grid = w->dgRegister;
        const int p017 = row_of(grid, "P017");
        grid->setFocus();
        set_current_cell(grid, p017, 3);
        QTest::keyClick(grid, '1'); // opens the editor with the key, which then has the focus
        auto* editor = grid->findChild<QLineEdit*>();
        QVERIFY(editor);
        // The second key goes to whatever has focus, which must be the editor the first key
        // opened.
        QTest::keyClick(QApplication::focusWidget(), '5');
        QCOMPARE(grid->currentIndex().row(), p017);
        // Both keys landed in the editor; "15" with P017's one decimal is raw 150.
        QCOMPARE(editor->text(), "15");
        QTest::keyClick(editor, Qt::Key_Return);
        // QTRY_COMPARE lets the event loop run until the committed value arrives.
        QTRY_COMPARE(w->inverter.return_dict_array("P017").edited_value, 150); // 15,0
        QCOMPARE(grid->currentIndex().row(), p017);

        // On a cell that takes no edit typing does nothing at all.
        set_current_cell(grid, p017, 0);
        // Typed letters would normally start the view's keyboard search and jump to a matching
        // row; here the current cell must not move.
        QTest::keyClicks(grid, "P3");
        QCOMPARE(grid->currentIndex().row(), p017);
        QCOMPARE(grid->currentIndex().column(), 0);

        // F2 and a double-click edit the current cell.
        const auto open_editor = [grid]() -> QLineEdit* {
            for (QLineEdit* e : grid->findChildren<QLineEdit*>())
                if (e->isVisible())
                    return e;
            return nullptr;
        };
        set_current_cell(grid, p017, 3);
        QTest::keyClick(grid, Qt::Key_F2);
        QVERIFY(open_editor());
        QTest::keyClick(open_editor(), Qt::Key_Escape);
        // The editor goes only once events have run after Escape.
        QTRY_VERIFY(!open_editor());
        const QRect cell = grid->visualRect(grid->model()->index(p017, 3));
        // The single click makes the cell current first, so the double-click then opens its
        // editor.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QVERIFY(open_editor());
        QCOMPARE(messages, QStringList());
    }

    void monitor_table_uses_its_groups_font() {
        const QFont font = w->dg_Online->font();
        QVERIFY(font.bold());
        QCOMPARE(font, w->gbOnline->font());
        // The font must really resolve to bold on this system, not just be asked for.
        QCOMPARE(QFontInfo(w->dg_Online->font()).bold(), true);
    }

    void editing_through_the_grid_editor() {
        connect_window();
        QTableView* grid = w->dgRegister;
        const int row = row_of(grid, "P015");
        set_current_cell(grid, row, 3);
        grid->edit(grid->model()->index(row, 3));
        auto* editor = grid->findChild<QLineEdit*>();
        QVERIFY(editor);
        // The text is set directly and committed with Return, through the grid's own editor.
        editor->setText("7,5");
        QTest::keyClick(editor, Qt::Key_Return);
        // "7,5" with one decimal is raw 75.
        QTRY_COMPARE(w->inverter.return_dict_array("P015").edited_value, 75);
        QCOMPARE(text_at(grid, row, 3), "7,5");
    }

    void an_open_edit_is_checked_before_an_action() {
        connect_window();
        // The editor is still open when the write button is clicked; its text must be checked and
        // stored before the write starts.
        QVERIFY(type_into("P017", "12,5"));
        QTest::mouseClick(w->bn_wtire_param, Qt::LeftButton);
        settle(*w);
        // 0xF011 is P017's register, as the read tests show: 12,5 went out as raw 125.
        QCOMPARE(sim->reg(0xF011), 125);
        QVERIFY(messages.isEmpty());
        // A short wait lets any late focus-out or commit run; a second check of the same text
        // would add a box.
        QTest::qWait(50);
        QVERIFY(messages.isEmpty()); // checked once, not again later
    }

    void an_open_edit_is_kept_when_the_group_changes() {
        connect_window();
        QVERIFY(type_into("P017", "7,5"));
        w->cbParameters->setFocus(); // the user goes to the group list: the editor commits
        w->change_param();           // the grid is rebuilt; the edit is stored first
        QCOMPARE(w->inverter.return_dict_array("P017").edited_value, 75);
        QVERIFY(messages.isEmpty());
    }

    void an_open_edit_does_not_stack_a_box_on_a_lost_drive() {
        connect_window();
        // "abc" would bring the invalid-data box if checked; with the drive lost meanwhile, only
        // the lost-drive box may appear.
        QVERIFY(type_into("P017", "abc"));
        sim->add_fault({DriveSim::FaultAction::NoReply, 0, -1, 0, false, 0, 0});
        for (int i = 0; i < 3; ++i) {
            w->update_online();
            settle(*w);
        }
        settle(*w);
        QTest::qWait(50);
        QCOMPARE(messages, QStringList({"Нет связи с ПЧ"}));
    }

    void read_action_rereads_at_the_panels_settings() {
        connect_window();
        // A drive value changed behind the tool's back, and an edit of another parameter, tell
        // what the read replaces from what it keeps.
        sim->set_reg(0xF011, 4321);
        w->inverter.write_param_file("P018", 99);
        w->download_param->click();
        settle(*w);
        // Single reads are on, so the read action also takes one request per row.
        QCOMPARE(sim->requests().size(), 304u);
        QCOMPARE(w->inverter.return_dict_array("P017").device_value, 4321);
        QCOMPARE(w->inverter.return_dict_array("P018").edited_value, 99); // edits are kept
        QCOMPARE(background_at(w->dgRegister, row_of(w->dgRegister, "P018"), 3), sky_blue);
        // A value nobody edited follows the drive: nothing to write back.
        QCOMPARE(w->inverter.return_dict_array("P017").edited_value, 4321);
        QVERIFY(background_at(w->dgRegister, row_of(w->dgRegister, "P017"), 3) != sky_blue);
        QVERIFY(w->timer1.isActive());
    }

    void failed_read_action_disconnects() {
        connect_window();
        sim->add_fault({DriveSim::FaultAction::NoReply, 3, -1, 5, false, 0, 0});
        w->download_param->click();
        settle(*w);
        // The read failure shows one box and goes back to the panel with polling stopped.
        QCOMPARE(messages, QStringList({"Ошибка чтения"}));
        QCOMPARE(w->btnConnect->text(), "Подключиться");
        QVERIFY(!w->timer1.isActive());
    }

    void drive_gone_during_a_line_change_disconnects() {
        connect_window();
        // PD00 is the baud-rate parameter, as the_panel_follows_the_line_after_a_write shows, so
        // writing it makes the tool move its own line too.
        w->inverter.write_param_file("PD00", 6);
        sim->unplug(); // the port itself is gone: the line cannot be reopened
        w->bn_wtire_param->click();
        settle(*w);
        QCOMPARE(messages, QStringList({"Ошибка записи"}));
        // The detail names the port, so a lost port can be told from a silent drive.
        QVERIFY(details.first().contains("порт"));
        QCOMPARE(w->btnConnect->text(), "Подключиться");
        QVERIFY(!w->timer1.isActive());
    }

    void write_action_writes_and_reads_back() {
        connect_window();
        edit("P017", "12,5");
        w->bn_wtire_param->click();
        settle(*w);
        QCOMPARE(sim->reg(0xF011), 125);
        // Two requests for the write and its read-back, then 304 for reading the whole set back.
        QCOMPARE(sim->requests().size(), 2u + 304u);
        QVERIFY(messages.isEmpty());
        // After the read-back the edit equals the drive's value, so the cell has no background
        // left.
        QCOMPARE(background_at(w->dgRegister, row_of(w->dgRegister, "P017"), 3), QColor());
        QVERIFY(w->timer1.isActive());
    }

    void drive_silent_after_write_gives_one_read_error() {
        connect_window();
        edit("P017", "12,5");
        // The write and its read-back pass (requests 1 and 2); then the drive stays silent.
        sim->add_fault({DriveSim::FaultAction::NoReply, 3, -1, 3, false, 0, 0});
        w->bn_wtire_param->click();
        settle(*w);
        QCOMPARE(messages, QStringList({"Ошибка чтения"}));
        // The detail names the register that failed, whose address begins with 0xF0.
        QVERIFY2(details.first().contains("0xF0"), qPrintable(details.first()));
        QCOMPARE(w->btnConnect->text(), "Подключиться");
        QVERIFY(!w->cbPort->isHidden());
        QVERIFY(!w->timer1.isActive());
        // The read-back of P017, then two attempts, each asking its first register twice.
        const auto log = sim->requests();
        QCOMPARE(
            std::count_if(log.begin(), log.end(), [](const auto& r) { return r.function == 3; }),
            1 + 2 * 2);
    }

    // The drive goes away during a write: one box says what it holds, and the window returns to
    // the panel at once instead of reading the set back twice more.
    void drive_gone_during_a_write_lists_what_it_holds() {
        connect_window();
        edit("P017", "12,5");
        edit("P018", "12,5");
        edit("P019", "2");
        edit("P021", "1,00");
        edit("P023", "1");
        // P017's write and read-back pass (requests 1 and 2); then the drive is silent.
        sim->add_fault({DriveSim::FaultAction::NoReply, 0, -1, 3, false, 0, 0});
        QElapsedTimer clock;
        clock.start();
        w->bn_wtire_param->click();
        settle(*w);
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(messages, QStringList({"Ошибка записи"}));
        QCOMPARE(details.first(),
                 "Связь с ПЧ потеряна: 3 запроса подряд без ответа, запись остановлена.\n"
                 "Записаны и прочитаны обратно (1): P017\n"
                 "Отправлены, но не проверены (3): P018, P019, P021\n"
                 "Не отправлены (1): P023");
        QCOMPARE(w->btnConnect->text(), "Подключиться");
        QVERIFY(!w->timer1.isActive());
        // Requests 1 and 2 are P017's write and read-back; 3 to 5 are the unanswered writes of
        // P018, P019 and P021, which the detail lists as sent but not checked.
        QCOMPARE(sim->requests().size(), 5u); // nothing after the third lost request
    }

    void factory_reset_asks_first() {
        connect_window();
        confirm_answer = false;
        w->rst_zavod->click();
        settle(*w);
        QCOMPARE(messages, QStringList({"Сбросить все параметры ПЧ до заводских настроек?"}));
        QVERIFY(sim->requests().empty());
        // With the answer no, nothing is sent and polling goes on.
        QVERIFY(w->timer1.isActive());
    }

    void factory_reset_keeps_edits_and_follows_the_drive() {
        connect_window();
        // An edit that must survive the reset.
        w->inverter.write_param_file("P017", 4321);
        w->rst_zavod->click();
        settle(*w);
        QCOMPARE(messages, QStringList({"Сбросить все параметры ПЧ до заводских настроек?",
                                        "Все парметры сброшены до заводских..."}));
        // The tool's own line moves to 9600 with the drive, as the factory line is 9600 8N1 at
        // address 1.
        QCOMPARE(w->session.line().baud, 9600);
        // The device value follows the drive to 0, while the edit of 4321 is kept and stays
        // marked.
        QCOMPARE(w->inverter.return_dict_array("P017").device_value, 0);
        QCOMPARE(w->inverter.return_dict_array("P017").edited_value, 4321);
        QCOMPARE(background_at(w->dgRegister, row_of(w->dgRegister, "P017"), 3), sky_blue);
        QVERIFY(w->timer1.isActive());
        // The panel follows the drive, so that a read action or a new connect finds it.
        QCOMPARE(w->cbBoud->currentText(), "9600");
        QCOMPARE(w->idModbus->value(), 1);
        QCOMPARE(w->cbParity->currentText(), "Non");
        QCOMPARE(w->cbStopbit->currentText(), "1 стоп бит");
        // The line label joins port, speed, frame and address.
        QCOMPARE(w->label_line->text(), sim->port() + " · 9600 бит/с · 8N1 · адрес 1");
        w->download_param->click();
        settle(*w);
        // The read at the new settings adds no box: still the two from the reset.
        QCOMPARE(messages.size(), 2);
        QVERIFY(w->connected());
    }

    void the_panel_follows_the_line_after_a_write() {
        connect_window();
        QCOMPARE(w->label_line->text(), sim->port() + " · 57600 бит/с · 8N1 · адрес 1");
        QVERIFY(!w->label_line->isHidden());
        edit("PD00", "5");  // 9600 bit/s
        edit("PD01", "0");  // no parity, two stop bits
        edit("PD02", "17"); // address 17
        // One write changes speed, frame and address at once; the panel combos and the line label
        // must all follow it.
        w->bn_wtire_param->click();
        settle(*w);
        QCOMPARE(messages, QStringList());
        QCOMPARE(sim->line().baud, 9600);
        QCOMPARE(w->cbBoud->currentText(), "9600");
        QCOMPARE(w->cbParity->currentText(), "Non");
        QCOMPARE(w->cbStopbit->currentText(), "2 стоп бита");
        QCOMPARE(w->idModbus->value(), 17);
        QCOMPARE(w->cbPort->currentText(), sim->port());
        QCOMPARE(w->label_line->text(), sim->port() + " · 9600 бит/с · 8N2 · адрес 17");
        // The read action and a new connect use the drive's line.
        w->download_param->click();
        settle(*w);
        QCOMPARE(messages, QStringList());
        QVERIFY(w->connected());
        // Disconnecting hides the line label; connecting again from the panel must reach the drive
        // at 9600 8N2 and address 17.
        w->btnConnect->click();
        settle(*w);
        QVERIFY(w->label_line->isHidden());
        w->btnConnect->click();
        settle(*w);
        QCOMPARE(messages, QStringList());
        QVERIFY(w->connected());
    }

    void drive_silent_after_reset_gives_three_attempts() {
        connect_window();
        sim->add_fault({DriveSim::FaultAction::NoReply, 3, -1, 0, false, 0, 0});
        w->rst_zavod->click();
        settle(*w);
        QCOMPARE(messages, QStringList({"Сбросить все параметры ПЧ до заводских настроек?",
                                        "Все парметры сброшены до заводских...", "Ошибка чтения"}));
        QCOMPARE(w->btnConnect->text(), "Подключиться");
        QVERIFY(!w->timer1.isActive());
        // After the reset command: three attempts, each asking its first register twice.
        const auto log = sim->requests();
        // Searched from the end, the last write request is the reset command; only reads after it
        // are counted.
        const auto reset = std::find_if(log.rbegin(), log.rend(),
                                        [](const auto& r) { return r.function == 6; });
        QVERIFY(reset != log.rend());
        // 3 * 2 = 6 reads follow the reset.
        QCOMPARE(std::count_if(log.rbegin(), reset, [](const auto& r) { return r.function == 3; }),
                 3 * 2);
    }

    // Statuses 1, 2 and 3 each disable the button that would repeat the current state; 0, 4 and
    // 65535 all show waiting with stop disabled.
    void monitor_shows_status_and_enables_buttons_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<bool>("reverse");
        QTest::addColumn<bool>("stop");
        QTest::newRow("1") << 1 << "Вращение вперед" << false << true << true;
        QTest::newRow("2") << 2 << "Вращение назад" << true << false << true;
        QTest::newRow("3") << 3 << "Остановлен" << true << true << false;
        QTest::newRow("0") << 0 << "Ожидание" << true << true << false;
        QTest::newRow("4") << 4 << "Ожидание" << true << true << false;
        QTest::newRow("65535") << 65535 << "Ожидание" << true << true << false;
    }
    void monitor_shows_status_and_enables_buttons() {
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(bool, forward);
        QFETCH(bool, reverse);
        QFETCH(bool, stop);
        connect_window();
        sim->set_reg(0x3000, quint16(status));
        // Raw monitor readings written to consecutive registers from 0x1002; the expected texts
        // show each row's scale, e.g. 5405 as "540,5" and 125 as "1,25".
        const quint16 raw[] = {5405, 220, 125, 55, 500, 2205};
        for (int i = 0; i < 6; ++i)
            sim->set_reg(0x1002 + i, raw[i]);
        w->update_online();
        settle(*w);
        QCOMPARE(text_at(w->dg_Online, 0, 0), text);
        QCOMPARE(w->but_frw->isEnabled(), forward);
        QCOMPARE(w->but_rew->isEnabled(), reverse);
        QCOMPARE(w->but_stop->isEnabled(), stop);
        QCOMPARE(text_at(w->dg_Online, 1, 0), "540,5");
        QCOMPARE(text_at(w->dg_Online, 2, 0), "220");
        QCOMPARE(text_at(w->dg_Online, 3, 0), "1,25");
        QCOMPARE(text_at(w->dg_Online, 6, 0), "22,05");
        // Row 7 has no reading behind it and stays empty.
        QCOMPARE(text_at(w->dg_Online, 7, 0), "");
    }

    void run_buttons_send_their_commands() {
        connect_window();
        // The click handlers are called directly; each command is settled before the next, so the
        // log keeps their order.
        w->but_frw_Click();
        settle(*w);
        w->but_rew_Click();
        settle(*w);
        w->but_stop_Click();
        settle(*w);
        const auto log = sim->requests();
        QCOMPARE(log.size(), 3u);
        QCOMPARE(log[0].value, 1);
        QCOMPARE(log[1].value, 2);
        // Forward, reverse and stop write 1, 2 and 6 to the same register, 0x2000.
        QCOMPARE(log[2].value, 6);
        for (const auto& r : log)
            QCOMPARE(r.address, 0x2000);
        QVERIFY(messages.isEmpty());
    }

    void polling_failures_disconnect_once() {
        connect_window();
        sim->add_fault({DriveSim::FaultAction::NoReply, 0, -1, 0, false, 0, 0});
        w->update_online();
        settle(*w);
        // The first failure already shows the lost link and disables all run buttons, but brings
        // no box yet.
        QCOMPARE(text_at(w->dg_Online, 0, 0), "Нет связи");
        QCOMPARE(text_at(w->dg_Online, 1, 0), ""); // no stale reading beside it
        QVERIFY(!w->but_frw->isEnabled() && !w->but_rew->isEnabled() && !w->but_stop->isEnabled());
        QVERIFY(messages.isEmpty());
        w->update_online();
        settle(*w);
        QVERIFY(messages.isEmpty());
        // Two failures in a row keep the connection.
        QVERIFY(w->connected());
        w->update_online();
        settle(*w);
        // The third failure brings one box and the disconnect.
        QCOMPARE(messages, QStringList({"Нет связи с ПЧ"}));
        QVERIFY(!w->timer1.isActive());
        QCOMPARE(w->btnConnect->text(), "Подключиться");

        // A command that fails is never silent.
        w->but_stop_Click();
        settle(*w);
        // After the disconnect a run command reports its failure in a box.
        QCOMPARE(messages.last(), "Команда не выполнена: нет связи с ПЧ");
    }

    void a_good_poll_in_between_restores_the_display() {
        connect_window();
        // Only the first poll goes unanswered here, as the checks below show.
        sim->add_fault({DriveSim::FaultAction::NoReply, 0, -1, 1, true, 0, 0});
        w->update_online();
        settle(*w);
        QCOMPARE(text_at(w->dg_Online, 0, 0), "Нет связи");
        sim->set_reg(0x3000, 3);
        w->update_online();
        settle(*w);
        QCOMPARE(text_at(w->dg_Online, 0, 0), "Остановлен");
        QVERIFY(w->but_frw->isEnabled());
        // The good poll resets the failure count to zero.
        QCOMPARE(w->failed_polls, 0);
    }

    void timer_does_not_poll_while_a_box_is_open() {
        connect_window();
        bool polling_during_box = true;
        // The box hook records whether the timer was running while the box was up.
        w->prompts.message = [&](const QString&, const QString&) {
            polling_during_box = w->timer1.isActive();
        };
        // "abc" brings the invalid-data box.
        edit("P015", "abc");
        QVERIFY(!polling_during_box);
        QVERIFY(w->timer1.isActive()); // polling resumes once the box is closed
    }

    void single_reads_menu_item_is_off_by_default() {
        // A window built without make_window, so none of this class's settings apply to it.
        Start_window fresh;
        QCOMPARE(fresh.single_reads_item->text(), "Чтение по одному параметру");
        QVERIFY(fresh.single_reads_item->isCheckable());
        QVERIFY(!fresh.single_reads_item->isChecked());
        QVERIFY(fresh.тестToolStripMenuItem->actions().contains(fresh.single_reads_item));
    }

    void connect_reads_in_blocks_by_default() {
        // Switched off on both sides of the connect, so both the connect's read and the read
        // action below go in blocks.
        w->single_reads_item->setChecked(false);
        sim->set_reg(0xF011, 4321);
        connect_window();
        w->single_reads_item->setChecked(false);
        for (const auto& [code, rec] : w->inverter.param_QMR)
            QCOMPARE(rec.device_value, sim->reg(rec.address));
        w->download_param->click();
        settle(*w);
        const auto log = sim->requests();
        // Block reads take far fewer than the 304 single requests; fewer than 60 is the bound
        // checked.
        QVERIFY2(log.size() < 60u, qPrintable(QString::number(log.size())));
        // 4321 with one decimal is "432,1".
        QCOMPARE(text_at(w->dgRegister, row_of(w->dgRegister, "P017"), 2), "432,1");
    }

    // What was queued behind a cancelled read (a poll, a run command) goes with it and adds
    // no box of its own.
    void cancel_says_it_once() {
        connect_window();
        slow_drive();
        w->download_param->click();
        // The read is known to be under way before the poll and the run command are queued behind
        // it.
        wait_for_progress(3);
        w->update_online();
        w->but_frw_Click();
        QTest::mouseClick(w->progress_window()->but_cancel, Qt::LeftButton);
        settle(*w);
        // One box for the cancel, none for the poll or the command dropped with it.
        QCOMPARE(messages, QStringList({"Операция отменена"}));
        QVERIFY(w->connected());
    }

    // The window stays alive during a whole-set read: it is disabled behind the progress
    // window, polls are skipped, and "Отмена" stops the read with the line still usable.
    void cancel_a_read_keeps_the_line() {
        connect_window();
        slow_drive();
        // Marks every device value, so those the cancelled read replaced can be counted
        // afterwards.
        for (auto& [code, rec] : w->inverter.param_QMR)
            rec.device_value = 0xBEEF;
        w->download_param->click();
        wait_for_progress(3);
        load_windows* progress = w->progress_window();
        QVERIFY(progress);
        QVERIFY(!w->isEnabled());
        QVERIFY(progress->isVisible());
        QCOMPARE(progress->but_cancel->text(), "Отмена");
        for (int i = 0; i < 5; ++i)
            w->timer1_Tick(); // skipped, not queued
        QTest::mouseClick(progress->but_cancel, Qt::LeftButton);
        settle(*w);
        QCOMPARE(messages, QStringList({"Операция отменена"}));
        QVERIFY(w->progress_window() == nullptr);
        QVERIFY(w->isEnabled());
        QVERIFY(w->connected());
        QVERIFY(w->timer1.isActive());
        const auto log = sim->requests();
        // No poll reached the drive during the read: 0x3000 is the status register the monitor
        // reads.
        QVERIFY(std::none_of(log.begin(), log.end(),
                             [](const auto& r) { return r.address == 0x3000; }));
        QVERIFY(log.size() < 304u);
        int read = 0;
        for (const auto& [code, rec] : w->inverter.param_QMR)
            read += rec.device_value != 0xBEEF;
        // Each logged request read one value, so the count of replaced marks must equal the log
        // size.
        QCOMPARE(read, int(log.size())); // every value read is kept, nothing else changed

        sim->clear_faults();
        // The line still works after the cancel: with the fault gone, a poll shows the drive
        // stopped.
        sim->set_reg(0x3000, 3);
        w->update_online();
        settle(*w);
        QCOMPARE(text_at(w->dg_Online, 0, 0), "Остановлен");
    }

    void escape_cancels_a_write() {
        connect_window();
        // Ten values, each changed by flipping its lowest bit so it surely differs from the
        // drive's, and then a line change through PD00.
        const char* codes[] = {"P017", "P018", "P300", "P301", "P302",
                               "P303", "P304", "P305", "P306", "PA00"};
        for (const char* code : codes)
            w->inverter.write_param_file(
                code, quint16(w->inverter.return_dict_array(code).device_value ^ 1));
        w->inverter.write_param_file("PD00", 6);
        slow_drive();
        w->bn_wtire_param->click();
        // Waits well into the write before pressing Escape.
        wait_for_progress(20);
        load_windows* progress = w->progress_window();
        QVERIFY(progress);
        QCOMPARE(progress->windowTitle(), "Запись параметров...");
        // Escape on the progress window cancels just as its button does.
        QTest::keyClick(progress, Qt::Key_Escape);
        settle(*w);
        QCOMPARE(messages, QStringList({"Операция отменена"}));
        const auto log = sim->requests();
        const auto writes =
            std::count_if(log.begin(), log.end(), [](const auto& r) { return r.function == 6; });
        QVERIFY(writes < 10);
        QVERIFY(std::none_of(log.begin(), log.end(),
                             [](const auto& r) { return r.address == 0xFD00; }));
        // No write to PD00's register 0xFD00 went out, so the line change never reached the drive.
        QCOMPARE(log.back().function, 3); // the read-back of the last write; no set read back
        QVERIFY(w->connected());
        QVERIFY(w->timer1.isActive());
        // The tool's line stays at the connect's 57600.
        QCOMPARE(w->session.line().baud, 57600);
    }

    // Closing the window stops the exchange after its request in flight, without waiting for
    // it (the benchmark measures how long closing takes): the request in flight may still reach
    // the drive, nothing after it does, and nothing comes back to the window.
    void closing_during_a_read() {
        connect_window();
        slow_drive();
        w->download_param->click();
        wait_for_progress(2);
        // close() returns true at once and leaves the session idle with no progress window.
        QVERIFY(w->close());
        QVERIFY(!w->session.busy());
        QVERIFY(w->progress_window() == nullptr);
        const std::size_t sent = sim->requests().size();
        QTest::qWait(1000);
        QVERIFY(sim->requests().size() <= sent + 1);
        QVERIFY(messages.isEmpty());
        w.reset();
    }

    // The window goes while a write is on the line: the write stops after its request in
    // flight and reports nowhere (a report into a member already gone is a use after free).
    void destroying_the_window_during_a_write() {
        connect_window();
        for (const char* code : {"P017", "P018", "P300", "P301", "P302", "P303", "P304"})
            w->inverter.write_param_file(
                code, quint16(w->inverter.return_dict_array(code).device_value ^ 1));
        slow_drive();
        w->bn_wtire_param->click();
        wait_for_progress(2);
        // The window is destroyed directly, not closed, while the write is on the line.
        w.reset();
        const std::size_t sent = sim->requests().size();
        QTest::qWait(1000);
        // Pending events are run, so any report queued for the destroyed window would be delivered
        // now.
        QCoreApplication::processEvents();
        QVERIFY(sim->requests().size() <= sent + 1); // the request in flight may finish
        QVERIFY(messages.isEmpty());
    }

    // Pictures of the window for the eye, left beside the test binary (or where
    // QMR_SCREENSHOT_DIR says); what they must show is checked on the pixels.
    void reading_shows_its_progress_over_the_window() {
        connect_window();
        slow_drive();
        w->show();
        w->download_param->click();
        wait_for_progress(30);
        load_windows* progress = w->progress_window();
        QVERIFY(progress && progress->isVisible());
        QVERIFY(!w->isEnabled());
        const QImage bar = progress->pb1->grab().toImage();
        // Integer share of the bar's width: for example value 31 of 304 on a 200-pixel bar gives
        // 6200 / 304 = 20 pixels.
        const int filled = progress->pb1->value() * bar.width() / progress->pb1->maximum();
        // The bar is drawn filled up to its value and empty after it.
        QVERIFY(filled > 4 && filled < bar.width() - 4);
        // A pixel two in from the left, inside the filled part, must differ from one near the
        // right end, in the empty part.
        QVERIFY(bar.pixelColor(2, bar.height() / 2) !=
                bar.pixelColor(bar.width() - 3, bar.height() / 2));
        save_picture(progress, "progress.png");
        save_picture(w.get(), "reading.png");
        // Cancelling leaves the line idle before cleanup.
        QTest::mouseClick(progress->but_cancel, Qt::LeftButton);
        settle(*w);
    }

    void the_connected_window_paints_its_marks() {
        // Status 1, so the monitor shows forward rotation.
        sim->set_reg(0x3000, 1);
        connect_window();
        w->inverter.write_param_file("P017", 25);
        // Redrawn by hand, so the grid shows the edit made through the parameter store.
        w->display_param_new(w->cbParameters->currentText());
        w->update_online();
        settle(*w);
        w->show();
        QTableView* grid = w->dgRegister;
        const int p017 = row_of(grid, "P017");
        grid->scrollTo(grid->model()->index(p017, 0));
        const QImage picture = grid->viewport()->grab().toImage();
        // A pixel just inside a cell's corner, clear of its text.
        const auto colour_of = [&](int row, int column) {
            const QRect cell = grid->visualRect(grid->model()->index(row, column));
            return picture.pixelColor(cell.topLeft() + QPoint(2, 2));
        };
        QCOMPARE(colour_of(p017, 2), pink);     // the drive's value is not the factory's
        QCOMPARE(colour_of(p017, 3), sky_blue); // the edit is not the drive's value
        // Column 1 takes no colour: it matches a pixel near the viewport's bottom-right corner,
        // taken as the plain background.
        QCOMPARE(colour_of(p017, 1), picture.pixelColor(picture.width() - 3, picture.height() - 3));
        QCOMPARE(text_at(w->dg_Online, 0, 0), "Вращение вперед");
        save_picture(w.get(), "connected.png");
    }
};

QTEST_MAIN(tst_start_window)
#include "tst_start_window.moc"
