// The window keeps the drive's settings and the engineer's edits safe: edits are never dropped
// unasked, a write never moves a drive onto another's address, a backup is taken before every
// change and can be rolled back. Against a simulated line of drives 1 and 9.
#include "app/ParamGrid.h"
#include "app/Start_window.h"
#include "dialogs/Select_device.h"
#include "model/files/BackupStore.h"
#include "model/line/ParamSet.h"
#include "sim/DriveSim.h"
#include "tests/TestFiles.h"
#include "tests/WindowFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int P017 = 0xF011, P018 = 0xF012, P019 = 0xF013, PD02 = 0xFD02;

} // namespace

class tst_safe_changes : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<DriveSim> sim;
    std::unique_ptr<Start_window> w;
    QStringList messages;
    QStringList details;
    QStringList questions; // texts of the questions with buttons of their own
    QList<int> answers;    // their answers, in turn; none left: the last button
    QString save_as;
    std::vector<WriteList> lists; // the lists shown before writes
    QStringList list_texts;       // their questions
    int list_answer = 0;          // 0 Записать, 1 Отмена

    void edit(const QString& code, const QString& text) {
        const int row = w->grid_model().row_of(code);
        QVERIFY2(row >= 0, qPrintable(code));
        w->tab_chang_par_1(row, 3, text);
        w->dgRegister_CellValidated(row, 3);
    }

    std::vector<int> writes() const {
        std::vector<int> regs;
        for (const DriveSim::Request& r : sim->requests())
            if (r.function == 6)
                regs.push_back(r.address);
        return regs;
    }

private slots:
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::Russian));
        QVERIFY(dir.isValid());
        // The tick "Не показывать перед записью" is remembered in settings of the test's own.
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
    }

    void init() {
        lists.clear();
        list_texts.clear();
        list_answer = 0;
        messages.clear();
        details.clear();
        questions.clear();
        answers.clear();
        DriveSim::Options options;
        options.more_addresses = {9};
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        qputenv("QMR_EXTRA_PORTS", sim->port().toUtf8());
        w = std::make_unique<Start_window>();
        capture_messages(*w, messages, &details);
        w->prompts.confirm = [this](const QString& question) {
            messages << question;
            return true;
        };
        w->prompts.choose = [this](const QString& text, const QString& detail,
                                   const QStringList& buttons) {
            questions << text + " | " + detail + " | " + buttons.join(u'/');
            return answers.isEmpty() ? int(buttons.size()) - 1 : answers.takeFirst();
        };
        w->prompts.save_file_name = [this](const QString&, const QString&) { return save_as; };
        // The list before a write; the question of a taken address is put with it.
        w->prompts.write_list = [this](const QString& text, const QString& detail,
                                       const WriteList& list, const QStringList& buttons) {
            lists.push_back(list);
            list_texts << text + " | " + detail;
            if (buttons.first() == u"Записать")
                return list_answer;
            return w->prompts.choose(text, detail, buttons);
        };
        confirm_device_dialog_soon(*w);
        w->Start_window_Load();
        w->btnConnect->click();
        settle(*w);
        QVERIFY(w->connected());
        w->timer1.setInterval(std::chrono::hours(1));
        sim->clear_requests();
    }
    void cleanup() {
        if (w) // the tick is remembered: the next test starts without it
            w->no_write_list_item->setChecked(false);
        w.reset();
        sim.reset();
    }

    // Disconnecting, closing and reading again with an edit not written: the question first.
    void edits_are_never_dropped_unasked_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("answer"); // 0 Записать, 1 Не записывать, 2 Отмена
        for (const char* action : {"disconnect", "close", "read"})
            for (int answer = 0; answer < 3; ++answer)
                QTest::addRow("%s, answer %d", action, answer) << QString(action) << answer;
    }
    void edits_are_never_dropped_unasked() {
        QFETCH(QString, action);
        QFETCH(int, answer);
        w->show();
        edit("P017", "15,0");
        answers << answer;
        const auto act = [&] {
            if (action == u"disconnect")
                w->btnConnect->click();
            else if (action == u"close")
                w->close();
            else
                w->download_param->click();
        };
        act();
        settle(*w);
        QCOMPARE(questions.size(), 1);
        QVERIFY(questions[0].startsWith(
            "Изменённые значения не записаны в ПЧ. |  | Записать/Не записывать/Отмена"));
        QCOMPARE(sim->reg(P017), quint16(answer == 0 ? 150 : 100));
        const bool done = answer != 2; // after "Записать" once the write has been read back
        if (action == u"disconnect")
            QCOMPARE(w->connected(), !done);
        else if (action == u"close")
            QCOMPARE(w->isVisible(), !done);
        else {
            const auto requests = sim->requests();
            QCOMPARE(std::count_if(requests.begin(), requests.end(),
                                   [](const DriveSim::Request& r) { return r.function == 3; }) > 0,
                     done);
        }
        if (answer == 0)
            QCOMPARE(writes(), std::vector<int>{P017});
        else
            QVERIFY(writes().empty());
        if (answer == 2) // the edit stays to be written
            QCOMPARE(w->inverter.return_dict_array("P017").edited_value, 150);
    }

    // After a factory reset and after a read, what nobody edited follows the drive; only the
    // engineer's edits not written stay. The next write sends those alone, and the next read
    // asks nothing about the rest.
    void untouched_values_follow_the_drive() {
        edit("P017", "15,0");
        w->rst_zavod->click();
        settle(*w);
        QCOMPARE(sim->reg(P018), quint16(0)); // the drive's factory value; it held 10,0 s
        QCOMPARE(w->inverter.return_dict_array("P018").edited_value, 0);
        QCOMPARE(w->inverter.return_dict_array("P017").edited_value, 150);
        QVERIFY(questions.isEmpty());

        sim->clear_requests();
        w->bn_wtire_param->click();
        settle(*w);
        QCOMPARE(writes(), std::vector<int>{P017});
        QCOMPARE(sim->reg(P017), quint16(150));

        // Changed at the keypad meanwhile; an edit of the engineer's is not written.
        sim->set_reg(P018, 55);
        edit("P019", "2");
        answers << 1; // "Не записывать"
        sim->clear_requests();
        w->download_param->click();
        settle(*w);
        QCOMPARE(questions.size(), 1); // about P019 alone, before the read
        QVERIFY(writes().empty());
        QCOMPARE(w->inverter.return_dict_array("P018").edited_value, 55);
        QCOMPARE(w->inverter.return_dict_array("P019").edited_value, 2);
        QVERIFY(sim->reg(P019) != 2);
    }

    // A line lost with edits not written: they can still go to a file.
    void a_lost_line_offers_the_edits_to_a_file() {
        edit("P017", "15,0");
        sim->add_fault({DriveSim::FaultAction::NoReply, 0, -1, 0, false, 0, 0});
        save_as = dir.filePath("edits.csv");
        answers << 0;
        for (int poll = 0; poll < DriveSession::polls_before_giving_up; ++poll) {
            w->update_online();
            settle(*w);
        }
        QVERIFY(!w->connected());
        QCOMPARE(messages.last(), "Нет связи с ПЧ");
        QCOMPARE(questions.size(), 1);
        QVERIFY(questions[0].startsWith("Изменённые значения не записаны в ПЧ. | Связь с ПЧ "
                                        "потеряна."));
        QVERIFY(questions[0].endsWith("Сохранить в файл/Не сохранять"));
        QVERIFY(read_all(save_as).contains("\r\nP017,61457,150\r\n"));
    }

    // Before a write, the list of what it sends, in the order the drive then hears it: values as
    // the keypad shows them, the communication settings last and marked, where the drive answers
    // afterwards. "Отмена" sends nothing and keeps the edits.
    void the_list_before_a_write() {
        edit("PD02", "5");
        edit("P017", "15,0");
        edit("P010", "60,00");
        list_answer = 1;
        w->bn_wtire_param->click();
        settle(*w);
        QCOMPARE(lists.size(), std::size_t(1));
        QCOMPARE(list_texts[0], "Записать в ПЧ параметров: 3? | ");
        const WriteList list = lists[0];
        QCOMPARE(codes_of(list), (QStringList{"P010", "P017", "PD02"}));
        QCOMPARE(list.rows[0].description, qmr_description("P010"));
        QCOMPARE(list.rows[0].now + " → " + list.rows[0].next, "50,00 → 60,00");
        QCOMPARE(list.rows[1].now + " → " + list.rows[1].next, "10,0 → 15,0");
        QCOMPARE(list.rows[2].now + " → " + list.rows[2].next, "1 → 5");
        for (const WriteListRow& row : list.rows)
            QCOMPARE(row.comm ? row.note : QString(),
                     row.code == u"PD02" ? "связь: записывается последним" : "");
        QCOMPARE(list.line_after, "После записи ПЧ будет отвечать на 57600 бит/с, 8N1, адрес 5.");
        QVERIFY(writes().empty());
        QVERIFY(w->connected());
        QCOMPARE(w->inverter.return_dict_array("PD02").edited_value, 5);

        list_answer = 0; // Записать
        w->bn_wtire_param->click();
        settle(*w);
        QCOMPARE(lists.size(), std::size_t(2));
        QCOMPARE(codes_of(lists[1]), codes_of(list));
        QCOMPARE(writes(), (std::vector<int>{0xF00A, P017, PD02}));
        QCOMPARE(sim->unit_address(0), 5);
        QCOMPARE(w->label_status->text(), "Записано параметров: 3, все прочитаны обратно верно");
    }

    // "Не показывать перед записью", remembered between runs: the write goes without its list,
    // but a taken address is still put with it.
    void the_tick_writes_without_the_list() {
        QCOMPARE(w->no_write_list_item->text(), "Не показывать перед записью");
        QVERIFY(w->no_write_list_item->isCheckable());
        QVERIFY(!w->no_write_list_item->isChecked());
        w->no_write_list_item->setChecked(true);
        edit("P017", "15,0");
        w->bn_wtire_param->click();
        settle(*w);
        QVERIFY(lists.empty());
        QCOMPARE(writes(), std::vector<int>{P017});

        edit("PD02", "9");
        w->bn_wtire_param->click();
        settle(*w);
        QCOMPARE(lists.size(), std::size_t(1));
        QVERIFY2(list_texts[0].startsWith("Адрес 9 уже занят"), qPrintable(list_texts[0]));
        QCOMPARE(codes_of(lists[0]), QStringList{"PD02"});
        QVERIFY(lists[0].rows[0].held);
        QCOMPARE(lists[0].rows[0].note, "не записывается: адрес 9 занят");
        QCOMPARE(writes(), std::vector<int>{P017});

        w.reset();
        Start_window next;
        QVERIFY(next.no_write_list_item->isChecked());
        next.no_write_list_item->setChecked(false);
    }

    // Drive 9 answers at the address the edit gives drive 1: nothing is sent, and the box
    // offers the write without PD02.
    void a_taken_address_is_refused_in_the_window() {
        edit("PD02", "9");
        edit("P017", "15,0");
        w->bn_wtire_param->click();
        settle(*w);
        QCOMPARE(questions.size(), 1);
        QVERIFY2(questions[0].startsWith("Адрес 9 уже занят: там отвечает другое устройство "
                                         "(ответ). В ПЧ ничего не записано."),
                 qPrintable(questions[0]));
        QVERIFY(questions[0].endsWith("Записать без PD02/Отмена"));
        QVERIFY(writes().empty());
        QVERIFY(w->connected());
        QCOMPARE(w->inverter.return_dict_array("PD02").edited_value, 9); // the edit stays

        answers << 0; // Записать без PD02
        w->bn_wtire_param->click();
        settle(*w);
        QCOMPARE(writes(), std::vector<int>{P017});
        QCOMPARE(sim->unit_address(0), 1);
        QCOMPARE(sim->reg(PD02, 0), quint16(1));
        QCOMPARE(w->label_status->text(), "Записано параметров: 1, все прочитаны обратно верно");
        // A picture for the eye: the status line under the line in use.
        w->show();
        const QString pictures =
            qEnvironmentVariable("QMR_SCREENSHOT_DIR", QDir::currentPath() + "/screenshots");
        QDir().mkpath(pictures);
        w->grab().save(pictures + "/write_status.png");
        QVERIFY(w->label_status->isVisible());
        QVERIFY(w->label_status->geometry().bottom() < w->height());
    }

    // A free address: the drive is followed there and the status line says what was written.
    void a_move_is_followed_and_a_failed_one_told() {
        edit("PD02", "5");
        w->bn_wtire_param->click();
        settle(*w);
        QCOMPARE(sim->unit_address(0), 5);
        QVERIFY(w->connected());
        QCOMPARE(w->label_status->text(), "Записано параметров: 1, все прочитаны обратно верно");
        QVERIFY(messages.isEmpty());

        // A drive that keeps its address whatever PD02 says.
        sim->add_fault({DriveSim::FaultAction::ClampWrite, 6, PD02, 0, false, 5, 0});
        edit("PD02", "6");
        w->bn_wtire_param->click();
        settle(*w);
        QVERIFY(!w->connected());
        QCOMPARE(messages.last(), "Ошибка записи");
        QVERIFY2(details.last().startsWith("Смена настроек связи не подтвердилась: ПЧ "
                                           "по-прежнему отвечает на прежних настройках"),
                 qPrintable(details.last()));
    }

    // The status line's account of a write goes once it no longer holds.
    void the_write_status_goes_when_it_no_longer_holds_data() {
        QTest::addColumn<QString>("action");
        for (const char* action : {"read", "reset", "disconnect", "another drive"})
            QTest::newRow(action) << QString(action);
    }
    void the_write_status_goes_when_it_no_longer_holds() {
        QFETCH(QString, action);
        edit("P017", "15,0");
        w->bn_wtire_param->click();
        settle(*w);
        QCOMPARE(w->label_status->text(), "Записано параметров: 1, все прочитаны обратно верно");
        if (action == u"read") {
            w->download_param->click();
        } else if (action == u"reset") {
            w->rst_zavod->click();
        } else {
            w->btnConnect->click();
            QVERIFY(!w->connected());
            QVERIFY(w->label_status->text().isEmpty());
            if (action == u"another drive") {
                w->idModbus->setValue(9);
                w->btnConnect->click();
            }
        }
        settle(*w);
        QVERIFY2(w->label_status->text().isEmpty(), qPrintable(w->label_status->text()));
        QCOMPARE(w->connected(), action != u"disconnect");
    }

    // The set as the drive held it is saved before the write's first request; "Откатить
    // последнюю запись" takes the drive back to it. The reset saves one too.
    void backup_before_each_change_and_rollback() {
        edit("P017", "15,0");
        w->bn_wtire_param->click();
        settle(*w);
        QCOMPARE(sim->reg(P017), quint16(150));
        const BackupStore store;
        const QString backup = store.latest(sim->port(), 1);
        QVERIFY(!backup.isEmpty());
        QVERIFY(read_all(backup).contains("\r\nP017,61457,100\r\n"));

        // The list names the backup and what it changes; "Отмена" sends nothing.
        list_answer = 1;
        w->rollback_item->trigger();
        settle(*w);
        QCOMPARE(lists.size(), std::size_t(2));
        QVERIFY2(list_texts.last().startsWith("Откатить ПЧ к резервной копии от "),
                 qPrintable(list_texts.last()));
        QVERIFY(list_texts.last().endsWith(" Будет записано параметров: 1. | Резервная копия: " +
                                           backup));
        QCOMPARE(codes_of(lists.back()), QStringList{"P017"});
        QCOMPARE(lists.back().rows[0].now + " → " + lists.back().rows[0].next, "15,0 → 10,0");
        QCOMPARE(writes(), std::vector<int>{P017});
        QCOMPARE(sim->reg(P017), quint16(150));
        QCOMPARE(store.latest(sim->port(), 1), backup);

        list_answer = 0;
        w->rollback_item->trigger();
        settle(*w);
        QCOMPARE(sim->reg(P017), quint16(100));
        QCOMPARE(messages.last(), "Количествно отличных параметров: 1. Некорректных строк в "
                                  "файле: 0");
        QCOMPARE(w->label_status->text(), "Записано параметров: 1, все прочитаны обратно верно");
        const QString before_rollback = store.latest(sim->port(), 1);
        QVERIFY(read_all(before_rollback).contains("\r\nP017,61457,150\r\n"));
        QCOMPARE(BackupStore::entry_of(before_rollback).kind, BackupStore::Kind::BeforeRollback);

        // The same click again does not undo the roll back: it offers the same backup, which
        // now has nothing to write.
        sim->clear_requests();
        const std::size_t lists_shown = lists.size();
        w->rollback_item->trigger();
        settle(*w);
        QCOMPARE(lists.size(), lists_shown);
        QVERIFY(writes().empty());
        QCOMPARE(w->label_status->text(), "Записывать нечего");

        // "Резервные копии…": the one chosen there, the roll back's own among them, is listed
        // before it is written.
        QString asked;
        w->prompts.choose_backup = [&](const BackupStore&, const QString& port, int address,
                                       const OrderedMap<ParamRecord>& drive,
                                       const std::shared_ptr<const DriveSeries>&) {
            asked = QStringLiteral("%1 %2 %3")
                        .arg(port)
                        .arg(address)
                        .arg(drive.at("P017").device_value);
            return before_rollback;
        };
        list_answer = 1;
        w->backup_list_item->trigger();
        settle(*w);
        QCOMPARE(asked, sim->port() + " 1 100");
        QCOMPARE(lists.size(), lists_shown + 1);
        QCOMPARE(lists.back().rows[0].now + " → " + lists.back().rows[0].next, "10,0 → 15,0");
        QVERIFY(writes().empty());

        sim->set_reg(P017, 123);
        w->download_param->click();
        settle(*w);
        w->rst_zavod->click();
        settle(*w);
        QVERIFY(read_all(BackupStore().latest(sim->port(), 1)).contains("\r\nP017,61457,123\r\n"));

        QString opened;
        QStringList shown;
        w->prompts.show_path = [&](const QString& text, const QString& path) {
            shown << text << path;
        };
        w->prompts.open_folder = [&](const QString& folder, const std::function<void()>&) {
            opened = folder;
        };
        w->backups_item->trigger();
        QCOMPARE(opened, store.dir());
        QVERIFY(shown.isEmpty());
        // No file manager took it: the path in a box.
        w->prompts.open_folder = [](const QString&, const std::function<void()>& not_opened) {
            not_opened();
        };
        w->backups_item->trigger();
        QCOMPARE(shown,
                 (QStringList{"Файловый менеджер не открыл папку резервных копий. Она здесь:",
                              store.dir()}));
    }

    // P010 lowered below the frequencies it bounds: the grid marks each crossed limit in red
    // and says where it comes from, and the write puts them to the engineer even with the list
    // ticked off. Nothing is clamped unasked.
    void a_value_left_beyond_its_limit_is_put_to_the_engineer_data() {
        QTest::addColumn<int>("answer"); // 0 Привести к пределу, 1 Записать как есть, 2 Отмена
        QTest::newRow("bring to the limit") << 0;
        QTest::newRow("write as it is") << 1;
        QTest::newRow("cancel") << 2;
    }
    void a_value_left_beyond_its_limit_is_put_to_the_engineer() {
        QFETCH(int, answer);
        constexpr int P010 = 0xF00A, P012 = 0xF00C;
        w->no_write_list_item->setChecked(true);
        w->show();
        edit("P010", "45,00");
        const ParamTableModel& grid = w->grid_model();
        const int row = grid.row_of("P012");
        const QModelIndex upper = grid.index(row, ParamTableModel::Upper);
        QCOMPARE(upper.data().toString(), "45,00");
        QCOMPARE(upper.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(0xC0, 0, 0));
        QCOMPARE(upper.data(Qt::ToolTipRole).toString(),
                 "Значение 50,00 выше максимума 45,00 (максимум следует за P010). Значение не "
                 "меняется само: измените его или примите при записи.");
        QVERIFY(!grid.index(row, ParamTableModel::Lower).data(Qt::ForegroundRole).isValid());
        QVERIFY(!grid.index(row, ParamTableModel::Upper).data(Qt::BackgroundRole).isValid());
        QCOMPARE(w->inverter.return_dict_array("P012").edited_value, 5000); // not clamped
        if (answer == 0) {
            const QString pictures = qEnvironmentVariable(
                "QMR_SCREENSHOT_DIR", QDir::currentPath() + "/screenshots");
            QDir().mkpath(pictures);
            w->dgRegister->scrollTo(upper);
            w->grab().save(pictures + "/outside_limits.png");
        }

        answers << answer;
        w->bn_wtire_param->click();
        settle(*w);
        QCOMPARE(lists.size(), std::size_t(1));
        QCOMPARE(codes_of(lists[0]), QStringList{"P010"});
        QVERIFY(lists[0].outside.contains("P012 Верх. предельная частота, Гц: 50,00 выше "
                                          "максимума 45,00 (максимум следует за P010)"));
        QVERIFY2(questions.last().endsWith("Привести к пределу/Записать как есть/Отмена"),
                 qPrintable(questions.last()));
        if (answer == 2) {
            QVERIFY(writes().empty());
            QCOMPARE(w->inverter.return_dict_array("P012").edited_value, 5000);
            return;
        }
        QCOMPARE(sim->reg(P010), quint16(4500));
        QCOMPARE(sim->reg(P012), quint16(answer == 0 ? 4500 : 5000));
        QCOMPARE(writes().front(), P010);
        const QString status = w->label_status->text();
        QVERIFY2(status.contains(answer == 0 ? "приведены к пределу: P008, P012"
                                             : "вне пределов: P008, P012"),
                 qPrintable(status));
    }

    // The refused value's limits in the box, the digit that is too large, and the typed text
    // back in the cell for correction.
    void a_refused_value_names_its_limits_and_stays() {
        w->show();
        edit("P007", "15");
        QCOMPARE(messages.last(), "Число вне диапазона");
        QCOMPARE(details.last(), "Цифра 5 в разряде 1 справа больше цифры 4 верхнего предела 34. "
                                 "Допустимо от 0 до 34.");
        QTRY_VERIFY(w->dgRegister->findChild<QLineEdit*>() != nullptr &&
                    w->dgRegister->findChild<QLineEdit*>()->text() == "15");
        edit("P322", "60");
        QCOMPARE(w->inverter.return_dict_array("P322").edited_value, 600);
    }
};

QTEST_MAIN(tst_safe_changes)
#include "tst_safe_changes.moc"
