#include "dialogs/PathBox.h"
#include "dialogs/Prompts.h"
#include "dialogs/Select_device.h"
#include "dialogs/about_win.h"
#include "dialogs/load_windows.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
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

QTEST_MAIN(tst_dialogs)
#include "tst_dialogs.moc"
