// The main window reaching drives behind a network gateway and at unknown settings: the port
// list's "Сетевой шлюз…", "Дополнительно…" and "Полный поиск", against the simulated drives.
#include "app/DriveSearchWindow.h"
#include "app/PortList.h"
#include "app/Start_window.h"
#include "dialogs/GatewayDialog.h"
#include "dialogs/LineExtrasDialog.h"
#include "dialogs/Select_device.h"
#include "model/line/RecentGateways.h"
#include "model/changes/WriteList.h"
#include "sim/DriveSim.h"
#include "tests/TestFiles.h"
#include "tests/WindowFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QtTest>

Q_DECLARE_METATYPE(DriveSim::Transport)

namespace {

// Answers the modal dialog of type D that opens next with `fill`, then accepts it.
template <typename D> void answer_dialog_soon(std::function<void(D&)> fill) {
    QTimer::singleShot(0, [fill] {
        auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        fill(*dialog);
        dialog->accept();
    });
}

} // namespace

class tst_gateway_window : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;
    std::unique_ptr<Start_window> w;
    QStringList messages;

    void make_window(const QStringList& ports) {
        w = std::make_unique<Start_window>();
        w->list_ports = [ports] { return ports; };
        w->prompts.message = [this](const QString& text, const QString& detail) {
            messages << text + u' ' + detail;
        };
        confirm_device_dialog_soon(*w);
        w->Start_window_Load();
        w->single_reads_item->setChecked(false);
    }
    PortList* port_list() const { return static_cast<PortList*>(w->cbPort); }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QLocale::setDefault(QLocale(QLocale::Russian));
    }
    void init() {
        QSettings(QStringLiteral("qmr-tool"), QStringLiteral("qmr-tool")).clear();
        messages.clear();
    }
    void cleanup() {
        w.reset();
        sim.reset();
    }

    // A machine without a serial port reaches the drive through "Сетевой шлюз…": the gateway
    // goes into the list and is remembered, the serial settings are greyed, and the whole
    // parameter set is read through it.
    void connects_through_a_gateway_data() {
        QTest::addColumn<DriveSim::Transport>("transport");
        QTest::addColumn<int>("kind"); // in the dialog's list
        QTest::newRow("Modbus TCP") << DriveSim::Transport::ModbusTcp << 0;
        QTest::newRow("RTU over TCP") << DriveSim::Transport::RtuOverTcp << 1;
    }
    void connects_through_a_gateway() {
        QFETCH(DriveSim::Transport, transport);
        QFETCH(int, kind);
        DriveSim::Options options;
        options.transport = transport;
        options.address = 3;
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        sim->set_reg(0xF00A, 4321, 0);

        make_window({});
        QCOMPARE(messages, QStringList{"Не найден COM порт "});
        QVERIFY(!w->btnConnect->isVisibleTo(w.get()));
        QCOMPARE(port_list()->itemText(port_list()->count() - 1), "Сетевой шлюз…");

        answer_dialog_soon<GatewayDialog>([this, kind](GatewayDialog& dialog) {
            QCOMPARE(dialog.windowTitle(), "Сетевой шлюз");
            dialog.kind_box()->setCurrentIndex(kind);
            dialog.host_edit()->setText(QStringLiteral("127.0.0.1"));
            dialog.tcp_port_box()->setValue(sim->tcp_port());
        });
        emit port_list()->activated(port_list()->count() - 1);
        QCOMPARE(w->cbPort->currentText(), sim->port());
        QCOMPARE(recent_gateways(), QStringList{sim->port()});
        QVERIFY(w->btnConnect->isVisibleTo(w.get()));
        QVERIFY(!w->cbBoud->isEnabled() && !w->cbParity->isEnabled() && !w->cbStopbit->isEnabled());

        w->idModbus->setValue(3);
        w->btnConnect->click();
        settle(*w);
        QCOMPARE(messages, QStringList{"Не найден COM порт "});
        QVERIFY(w->connected());
        QCOMPARE(w->label_line->text(), sim->port() + QStringLiteral(" · адрес 3"));
        int compared = 0;
        for (const auto& [code, record] : w->inverter.param_QMR) {
            QCOMPARE(record.device_value, sim->reg(record.address));
            ++compared;
        }
        QCOMPARE(compared, 304);
        QCOMPARE(w->inverter.return_dict_array("P010").device_value, 4321);
        save_picture(w.get(), "gateway_connected.png");

        // A serial port again: the settings are the engineer's once more.
        w->btnConnect->click();
        settle(*w);
        port_list()->select_port(QStringLiteral("/dev/ttyUSB0"));
        QVERIFY(w->cbBoud->isEnabled());
    }

    // A speed change behind a gateway takes the drive off the gateway's line: the write list
    // says so, even with "Не показывать перед записью" ticked, and "Отмена" sends nothing.
    // PD02 alone goes as the tick says.
    void a_line_change_behind_a_gateway_is_shown_before_it_is_sent() {
        DriveSim::Options options;
        options.transport = DriveSim::Transport::ModbusTcp;
        options.address = 3;
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        make_window({});
        answer_dialog_soon<GatewayDialog>([this](GatewayDialog& dialog) {
            dialog.host_edit()->setText(QStringLiteral("127.0.0.1"));
            dialog.tcp_port_box()->setValue(sim->tcp_port());
        });
        emit port_list()->activated(port_list()->count() - 1);
        w->idModbus->setValue(3);
        w->btnConnect->click();
        settle(*w);
        QVERIFY(w->connected());
        w->no_write_list_item->setChecked(true);

        QStringList details;
        std::vector<WriteList> lists;
        w->prompts.write_list = [&](const QString&, const QString& detail, const WriteList& list,
                                    const QStringList&) {
            details << detail;
            lists.push_back(list);
            return 1; // Отмена
        };
        const auto edit = [this](const QString& code, const QString& text) {
            const int row = w->grid_model().row_of(code);
            QVERIFY2(row >= 0, qPrintable(code));
            w->tab_chang_par_1(row, 3, text);
            w->dgRegister_CellValidated(row, 3);
        };
        const auto writes = [this] {
            int count = 0;
            for (const DriveSim::Request& r : sim->requests())
                count += r.function == 6 ? 1 : 0;
            return count;
        };
        const quint16 speed = sim->reg(0xFD00);
        edit(QStringLiteral("PD00"), QString::number(speed == 5 ? 6 : 5));
        w->bn_wtire_param->click();
        settle(*w);
        QCOMPARE(lists.size(), std::size_t(1));
        QCOMPARE(codes_of(lists[0]), QStringList{"PD00"});
        QVERIFY2(details[0].contains(QStringLiteral("шлюз")), qPrintable(details[0]));
        QCOMPARE(writes(), 0);
        QCOMPARE(sim->reg(0xFD00), speed);
        QVERIFY(w->connected());

        // The same drive, only its address: no line change, the tick holds, and the guard
        // lets it through to a free address.
        edit(QStringLiteral("PD00"), QString::number(speed));
        edit(QStringLiteral("PD02"), QStringLiteral("4"));
        w->bn_wtire_param->click();
        settle(*w);
        QCOMPARE(lists.size(), std::size_t(1));
        QCOMPARE(sim->reg(0xFD02), 4);
    }

    // The gateways used before are offered again, in the list and in the dialog; a cancelled
    // dialog leaves the selection as it was.
    void remembers_gateways() {
        remember_gateway(QStringLiteral("tcp://192.0.2.10:502"));
        remember_gateway(QStringLiteral("rtu+tcp://192.0.2.11:4001"));
        make_window({QStringLiteral("/dev/ttyUSB0")});
        QCOMPARE(port_list()->count(), 4);
        QCOMPARE(port_list()->itemText(1), "rtu+tcp://192.0.2.11:4001");
        QCOMPARE(w->cbPort->currentText(), "/dev/ttyUSB0");

        QTimer::singleShot(0, [] {
            auto* dialog = qobject_cast<GatewayDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->recent_box()->count(), 2);
            QCOMPARE(dialog->host_edit()->text(), "192.0.2.11"); // the latest, filled in
            QCOMPARE(dialog->kind_box()->currentIndex(), 1);
            QCOMPARE(dialog->tcp_port_box()->value(), 4001);
            dialog->reject();
        });
        emit port_list()->activated(port_list()->count() - 1);
        QCOMPARE(w->cbPort->currentText(), "/dev/ttyUSB0");
    }

    void gateway_dialog_refuses_what_is_no_address() {
        GatewayDialog dialog({});
        dialog.host_edit()->setText(QStringLiteral("not a host!"));
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        dialog.host_edit()->setText(QStringLiteral("gw-1.plant.local"));
        dialog.kind_box()->setCurrentIndex(1); // the usual port of a device server follows
        QCOMPARE(dialog.port(), "rtu+tcp://gw-1.plant.local:4001");
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // "Дополнительно…" sets the time-out and frame gap the next connection opens with.
    void extras_reach_the_line() {
        sim = std::make_unique<DriveSim>(DriveSim::Options{});
        sim->start();
        make_window({sim->port()});
        answer_dialog_soon<LineExtrasDialog>([](LineExtrasDialog& dialog) {
            QCOMPARE(dialog.timeout_box()->value(), 1500);
            dialog.timeout_box()->setValue(700);
            dialog.frame_gap_box()->setValue(3);
        });
        w->btnExtras->click();
        w->btnConnect->click();
        settle(*w);
        QVERIFY(w->connected());
        QCOMPARE(w->session.line().response_timeout_ms, 700);
        QCOMPARE(w->session.line().frame_gap_ms, 3);
        QVERIFY(!w->btnExtras->isVisibleTo(w.get()));
    }

    // "Полный поиск" finds the drive at settings the panel does not hold, can go on past it,
    // and says how long it took; "Отмена" stops it. The addresses are narrowed to keep it short.
    void full_search_window() {
        DriveSim::Options options;
        options.line = {9600, 'E', 1};
        options.address = 3;
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        make_window({sim->port()});
        QCOMPARE(w->full_search_item->text(), "Полный поиск");

        DriveSearchWindow search(w->session, sim->port(), SearchSetting{}, 1, w.get(),
                                 DriveSearchWindow::Mode::Full);
        QCOMPARE(search.windowTitle(), "Полный поиск");
        QVERIFY(!search.all_addresses_button->isVisibleTo(&search));
        search.plan.addresses.resize(4);
        search.start();
        QVERIFY(search.running());
        QTRY_VERIFY(search.status->text().contains(u"осталось ≈"));
        QTRY_VERIFY_WITH_TIMEOUT(!search.running(), 60000);
        QCOMPARE(search.status->text(), "Найдено: 1");
        QCOMPARE(search.list->item(0, 1)->text(), "9600 бит/с");
        QCOMPARE(search.list->item(0, 2)->text(), "Even, 1 стоп бит");
        QCOMPARE(search.list->item(0, 3)->text(), "адрес 3");
        QVERIFY2(search.tried->text().startsWith(QStringLiteral("Попыток: 7 за ")),
                 qPrintable(search.tried->text())); // 9600 8N1 at 1..4, 9600 8E1 at 1..3
        QVERIFY(search.go_on_button->isEnabled());
        QVERIFY(search.connect_button->isEnabled());
        search.show();
        save_picture(&search, "full_search_found.png");

        search.go_on();
        QVERIFY(search.running());
        search.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(!search.running(), 60000);
        QCOMPARE(search.status->text(), "Поиск отменён");
        QCOMPARE(search.list->rowCount(), 1);
    }
};

QTEST_MAIN(tst_gateway_window)
#include "tst_gateway_window.moc"
