#include "dialogs/BackupsDialog.h"
#include "dialogs/PathBox.h"
#include "dialogs/Prompts.h"
#include "dialogs/Select_device.h"
#include "dialogs/WriteListDialog.h"
#include "dialogs/about_win.h"
#include "dialogs/load_windows.h"
#include "model/line/LineMove.h"
#include "model/line/ParamSet.h"
#include "model/changes/WriteChanges.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <climits>
#include <functional>
#include <memory>

namespace {

// Closes a window the way the caption's close button does: through the window system, so the
// widget sees a spontaneous close event.
bool close_from_window_system(QWidget& widget) {
    QCloseEvent event;
    QCoreApplication::sendEvent(widget.windowHandle(), &event);
    return event.isAccepted();
}

// Runs `action` once the dialog's modal loop is running. A dialog that the action left open
// (a failed check) is closed so that the test cannot hang.
void exec_with(QDialog& dialog, const std::function<void()>& action) {
    QTimer::singleShot(0, &dialog, [&] {
        action();
        if (dialog.isVisible())
            dialog.reject();
    });
    dialog.exec();
}

// Kept beside the test binary (or where QMR_SCREENSHOT_DIR says) to check the look by eye.
void save_shot(QWidget& widget, const QString& name) {
    const QString shots =
        qEnvironmentVariable("QMR_SCREENSHOT_DIR", QDir::currentPath() + "/screenshots");
    if (!QDir().mkpath(shots) || !widget.grab().save(shots + "/" + name))
        qWarning() << "screenshot not saved:" << name;
}

// A drive's set as read, with P010, P017, PD00 and PD02 edited.
OrderedMap<ParamRecord> edited_drive() {
    OrderedMap<ParamRecord> records = qmr_param_set();
    for (auto& [code, rec] : records)
        rec.device_value = rec.edited_value = rec.factory_value;
    records.at(QStringLiteral("PD00")).device_value =
        records.at(QStringLiteral("PD00")).edited_value = 8;
    records.at(QStringLiteral("PD02")).edited_value = 5;
    records.at(QStringLiteral("PD00")).edited_value = 6;
    records.at(QStringLiteral("P017")).edited_value = 150;
    records.at(QStringLiteral("P010")).edited_value = 6000;
    return records;
}

bool has_pixel(const QImage& image, const QColor& colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour)
                return true;
    return false;
}

} // namespace

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

class tst_dialogs : public QObject {
    Q_OBJECT
private slots:
    void select_device_always_answers_qmr_data();
    void select_device_always_answers_qmr();
    void load_windows_forms_data();
    void load_windows_forms();
    void load_windows_closes_only_from_code();
    void about_win_texts();
    void about_win_link_opens_configured_address();
    void about_win_link_colours();
    void about_win_survives_unopenable_link();
    void path_box_copies_the_path();
    void folder_without_a_file_manager();
    void write_list_shows_what_will_be_sent();
    void backups_dialog_lists_the_drives_backups();
};

void tst_dialogs::select_device_always_answers_qmr_data() {
    QTest::addColumn<bool>("confirm");
    QTest::newRow("confirmed") << true;
    QTest::newRow("closed from the caption") << false;
}

void tst_dialogs::select_device_always_answers_qmr() {
    QFETCH(bool, confirm);
    Select_device dialog;
    QCOMPARE(dialog.return_name_dev(), "QMR");

    for (int showing = 1; showing <= 2; ++showing) {
        bool selected_when_shown = false;
        exec_with(dialog, [&] {
            selected_when_shown = dialog.rb_QMR->isChecked();
            // The only radio button cannot be unselected by clicking it.
            QTest::mouseClick(dialog.rb_QMR, Qt::LeftButton);
            QVERIFY(dialog.rb_QMR->isChecked());
            if (confirm)
                QTest::mouseClick(dialog.button1, Qt::LeftButton);
            else
                QVERIFY(close_from_window_system(dialog));
        });
        QVERIFY2(selected_when_shown, qPrintable(QString("showing %1").arg(showing)));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.return_name_dev(), "QMR");
    }
}

void tst_dialogs::load_windows_forms_data() {
    QTest::addColumn<bool>("writing");
    QTest::addColumn<int>("argument");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("steps");

    // Reading steps once per three of the 304 parameters; writing once per parameter of a pass.
    QTest::newRow("reading") << false << 0 << "Чтение параметров..." << 100 << 101;
    for (const int argument : {1, 0, -7, INT_MAX})
        QTest::addRow("writing(%d)", argument)
            << true << argument << "Запись параметров..." << 300 << 304;
}

void tst_dialogs::load_windows_forms() {
    QFETCH(bool, writing);
    QFETCH(int, argument);
    QFETCH(QString, title);
    QFETCH(int, maximum);
    QFETCH(int, steps);

    const auto window =
        writing ? std::make_unique<load_windows>(argument) : std::make_unique<load_windows>();
    QCOMPARE(window->windowTitle(), title);
    QCOMPARE(window->pb1->minimum(), 1);
    QCOMPARE(window->pb1->maximum(), maximum);
    QCOMPARE(window->pb1->value(), 1);

    window->show();
    QVERIFY(window->isVisible());
    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    for (const auto button : {Qt::WindowCloseButtonHint, Qt::WindowSystemMenuHint,
                              Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint})
        QVERIFY(!flags.testFlag(button));

    for (int step = 0; step < steps; ++step)
        window->change();
    QCOMPARE(window->pb1->value(), maximum);

    window->reset_val();
    QCOMPARE(window->pb1->value(), 1);
    window->change();
    QCOMPARE(window->pb1->value(), 2);

    // The step named with its count, above the bar.
    QVERIFY(window->step_label->text().isEmpty());
    window->show_count(120, 304);
    QCOMPARE(window->step_label->text(), title.chopped(3) + QStringLiteral(": 120 из 304"));
    QVERIFY(window->step_label->geometry().bottom() < window->pb1->geometry().top());
}

void tst_dialogs::load_windows_closes_only_from_code() {
    load_windows window;
    window.show();
    QVERIFY(!close_from_window_system(window));
    QVERIFY(window.isVisible());
    QVERIFY(window.close());
    QVERIFY(!window.isVisible());
}

void tst_dialogs::about_win_texts() {
    about_win window;
    QCOMPARE(window.windowTitle(), "О программе");
    QCOMPARE(window.label1->text(), "По всем вопросам обращайтесь на эл. почту:");
    QCOMPARE(window.label2->text(), about_win::email_address());
    QCOMPARE(window.label2->textFormat(), Qt::PlainText);
    QCOMPARE(window.linkLabel1->text(), "Перейти на сайт Pelmora");
    QCOMPARE(window.version_label->text(), QStringLiteral("Версия ") + QStringLiteral(QMR_VERSION));
    QVERIFY(window.rect().contains(window.version_label->geometry()));
    QVERIFY(!window.version_label->geometry().intersects(window.linkLabel1->geometry()));
    QVERIFY(!window.windowIcon().isNull());

    const QUrl address = about_win::web_address();
    QVERIFY2(address.isValid() && !address.isRelative(), qPrintable(address.toString()));
    QVERIFY(address.scheme() == "https" || address.scheme() == "http");
    QVERIFY(!about_win::email_address().isEmpty());
}

void tst_dialogs::about_win_link_opens_configured_address() {
    // Stands in for the desktop's browser for the address's scheme.
    UrlRecorder browser;
    const QString scheme = about_win::web_address().scheme();
    QDesktopServices::setUrlHandler(scheme, &browser, "open");
    about_win window;
    window.show();
    QTest::mouseClick(window.linkLabel1, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(scheme);

    QCOMPARE(browser.opened, QList<QUrl>{about_win::web_address()});
    QVERIFY(window.isVisible());
}

void tst_dialogs::about_win_link_colours() {
    about_win window;
    window.show();
    QVERIFY(has_pixel(window.linkLabel1->grab().toImage(), QColor(0, 192, 0)));
    QTest::mousePress(window.linkLabel1, Qt::LeftButton);
    QVERIFY(has_pixel(window.linkLabel1->grab().toImage(), QColor(255, 128, 0)));
    QTest::mouseRelease(window.linkLabel1, Qt::LeftButton);
}

void tst_dialogs::about_win_survives_unopenable_link() {
    // The offscreen platform has no browser to hand the address to: openUrl fails.
    about_win window;
    window.show();
    QTest::mouseClick(window.linkLabel1, Qt::LeftButton);
    QVERIFY(window.isVisible());
    QCOMPARE(window.linkLabel1->text(), "Перейти на сайт Pelmora");
    QCOMPARE(window.version_label->text(), QStringLiteral("Версия ") + QStringLiteral(QMR_VERSION));
    QVERIFY(window.rect().contains(window.version_label->geometry()));
    QVERIFY(!window.version_label->geometry().intersects(window.linkLabel1->geometry()));
}

void tst_dialogs::path_box_copies_the_path() {
    const QString path = QStringLiteral("/home/инженер/.local/share/Pelmora/backups");
    PathBox box(QStringLiteral("Файловый менеджер не открыл папку резервных копий. Она здесь:"),
                path);
    box.show();
    QCOMPARE(box.path_field->text(), path);
    QVERIFY(box.path_field->isReadOnly());
    QGuiApplication::clipboard()->clear();
    box.copy_button->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), path);
    QCOMPARE(box.copy_button->text(), "Путь скопирован");
    // Kept beside the test binary (or where QMR_SCREENSHOT_DIR says) to check the look by eye.
    const QString shots =
        qEnvironmentVariable("QMR_SCREENSHOT_DIR", QDir::currentPath() + "/screenshots");
    if (!QDir().mkpath(shots) || !box.grab().save(shots + "/path_box.png"))
        qWarning() << "screenshot not saved: path_box.png";
    box.close_button->click();
    QVERIFY(!box.isVisible());
}

// Where xdg-open cannot be found (no desktop set up), the window hears that the folder was not
// opened, after the call has returned.
void tst_dialogs::folder_without_a_file_manager() {
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    bool not_opened = false;
    Prompts().open_folder(QDir::tempPath(), [&not_opened] { not_opened = true; });
    qputenv("PATH", path);
    QVERIFY(!not_opened);
    QTRY_VERIFY(not_opened);
}

// The list before a write: every value in the order it goes, the communication settings last
// and marked, the line afterwards; the first button answers 0, Escape the last.
void tst_dialogs::write_list_shows_what_will_be_sent() {
    const auto records = edited_drive();
    LineSettings line;
    line.port = QStringLiteral("/dev/ttyUSB0");
    line.baud = 57600;
    line.parity = SerialParity::None;
    const WriteList list = write_list(WriteChanges::plan(records, line), records);
    const QStringList buttons{QStringLiteral("Записать"), QStringLiteral("Отмена")};
    WriteListDialog dialog(QStringLiteral("Записать в ПЧ параметров: 4?"), {}, list, buttons);
    dialog.show();
    QStringList rows;
    for (int r = 0; r < dialog.table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < dialog.table->columnCount(); ++c)
            cells << dialog.table->item(r, c)->text();
        rows << cells.join(u'|');
    }
    QCOMPARE(rows, (QStringList{
                       "P010|" + qmr_description("P010") + "|50,00|60,00|",
                       "P017|" + qmr_description("P017") + "|0,0|15,0|",
                       "PD00|" + qmr_description("PD00") +
                           "|8 (57600 бит/с)|6 (19200 бит/с)|связь: записывается последним",
                       "PD02|" + qmr_description("PD02") + "|1|5|связь: записывается последним",
                   }));
    // The communication settings stand apart.
    QVERIFY(dialog.table->item(2, 0)->background() != dialog.table->item(1, 0)->background());
    QCOMPARE(dialog.after_label->text(),
             "После записи ПЧ будет отвечать на 19200 бит/с, 8N1, адрес 5.");
    QVERIFY(dialog.after_label->isVisible());
    QVERIFY(!dialog.detail_label->isVisible());
    // Every column in view without scrolling sideways.
    QVERIFY(!dialog.table->horizontalScrollBar()->isVisible());
    save_shot(dialog, "write_list.png");
    dialog.hide();

    exec_with(dialog, [&] { dialog.buttons[0]->click(); });
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    int answer = -1;
    QTimer::singleShot(0, &dialog, [&] { dialog.buttons[1]->click(); });
    answer = dialog.ask();
    QCOMPARE(answer, 1);
    QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); });
    QCOMPARE(dialog.ask(), 1);
    QTimer::singleShot(0, &dialog, [&] { dialog.buttons[0]->click(); });
    QCOMPARE(dialog.ask(), 0);

    // A roll back's list, as the window puts it, for the eye.
    WriteListDialog rollback(
        QStringLiteral("Откатить ПЧ к резервной копии от 14.12.2026 04:55:53? Будет записано "
                       "параметров: 4."),
        QStringLiteral("Резервная копия: /home/user/.local/share/Pelmora/backups/"
                       "ttyUSB0_адрес1_2026-12-14_01-55-53-123.csv"),
        list, buttons);
    rollback.show();
    QVERIFY(rollback.detail_label->isVisible());
    save_shot(rollback, "rollback_list.png");
}

// "Резервные копии…": newest first, how many values each would write, the one taken before a
// roll back marked and not picked, a backup equal to the drive not offered for writing.
void tst_dialogs::backups_dialog_lists_the_drives_backups() {
    QTemporaryDir data;
    const QByteArray kept = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", kept); });
    const QString port = QStringLiteral("/dev/ttyUSB0");
    auto drive = edited_drive();
    take_device_values(drive);
    const BackupStore store;
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    auto older = drive;
    older.at(QStringLiteral("P017")).device_value = 150;
    older.at(QStringLiteral("P010")).device_value = 6000;
    store.save(qmr_code_list(), older, port, 1, start);
    store.save(qmr_code_list(), drive, port, 1, start.addSecs(3600));
    older.at(QStringLiteral("P010")).device_value = 5000;
    store.save(qmr_code_list(), older, port, 1, start.addSecs(7200),
               BackupStore::Kind::BeforeRollback);

    BackupsDialog dialog(store, port, 1, drive, nullptr);
    dialog.show();
    QTRY_VERIFY(dialog.listed());
    QCOMPARE(dialog.table->rowCount(), 3);
    QStringList rows;
    for (int r = 0; r < 3; ++r)
        rows << dialog.table->item(r, 1)->text() + u'|' + dialog.table->item(r, 2)->text();
    QCOMPARE(rows, (QStringList{"1|перед откатом", "0|совпадает с ПЧ", "2|"}));
    QCOMPARE(dialog.table->item(0, 0)->text(),
             start.addSecs(7200).toLocalTime().toString("dd.MM.yyyy HH:mm:ss"));
    // The backup before the last write is picked to begin with; it matches the drive, so there
    // is nothing to roll back to there.
    QCOMPARE(dialog.table->currentRow(), 1);
    QVERIFY(!dialog.restore_button->isEnabled());
    save_shot(dialog, "backups.png");
    dialog.table->selectRow(2);
    QVERIFY(dialog.restore_button->isEnabled());
    dialog.restore_button->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.chosen(), dialog.choices()[2].entry.path);
}

QTEST_MAIN(tst_dialogs)
#include "tst_dialogs.moc"
