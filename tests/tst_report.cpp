// The commissioning report: what it says about a drive, the PDF it prints (read back with
// pdftotext and pdfinfo, the first page rendered with pdftoppm) and qmr-cli report against the
// simulated drive.
#include "app/ReportDialog.h"
#include "app/Start_window.h"
#include "dialogs/Select_device.h"
#include "model/changes/CommissioningReport.h"
#include "model/line/ParamSet.h"
#include "report/ReportPdf.h"
#include "sim/DriveSim.h"
#include "model/series/SeriesCatalog.h"
#include "tests/WindowFixture.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

constexpr int P010 = 0xF00A, P017 = 0xF011, P322 = 0xF316, P414 = 0xF40E, P904 = 0xF904,
              P955 = 0xF937;

// Passed to make_commissioning_report as its formatting locale, which is why the expected values
// use a decimal comma, as in "60,00 Гц" and "538,7 В".
const QLocale russian(QLocale::Russian, QLocale::Russia);
// A fixed creation time makes the report's "Дата и время" line predictable, so the PDF text can be
// compared character for character.
const QDateTime made_at(QDate(2026, 12, 14), QTime(10, 30, 5));

// Result of one external tool run. A code of -1 with empty out and err means the tool timed out or
// did not exit normally, so any comparison against 0 fails.
struct Tool {
    int code = -1;
    QString out;
    QString err;
};

// Runs a program, waits up to 120000 ms (two minutes) for it to finish and returns its exit code
// with its stdout and stderr decoded as UTF-8.
Tool run_tool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    Tool tool;
    if (!process.waitForFinished(120000)) {
        // On timeout the process is killed and awaited, so the QProcess is not destroyed while its
        // child still runs.
        process.kill();
        process.waitForFinished();
        return tool;
    }
    // An exit code is only meaningful after a normal exit. A crash also reports -1, the same as a
    // timeout.
    tool.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    tool.out = QString::fromUtf8(process.readAllStandardOutput());
    tool.err = QString::fromUtf8(process.readAllStandardError());
    return tool;
}

// The PDF's text as a reader copies it, pages split at form feeds.
QStringList pdf_pages(const QString& pdf) {
    // With -layout, pdftotext keeps each line's columns in place, so a table row comes out on one
    // line. The "-" argument sends the text to stdout instead of a file.
    const Tool tool = run_tool(QStringLiteral("pdftotext"),
                               {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // If pdftotext fails, the result is an empty list, so a caller comparing the page count or
    // searching a page fails visibly.
    if (tool.code != 0)
        return {};
    // pdftotext ends every page with a form feed, so splitting "A\fB\f" gives ["A", "B", ""]. The
    // next two lines drop that empty last piece, leaving two pages.
    QStringList pages = tool.out.split(u'\f');
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// Takes the number from pdfinfo's "Pages:" line. It returns -1 when there is no such line (tool
// failed or file unreadable), and -1 never equals a real page count.
int pdf_page_count(const QString& pdf) {
    const Tool tool = run_tool(QStringLiteral("pdfinfo"), {pdf});
    const auto match = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(tool.out);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// Returns the rest of pdfinfo's "Page size:" line, for example the text containing "(A4)". With no
// match, captured(1) is an empty string.
QString page_size(const QString& pdf) {
    const Tool tool = run_tool(QStringLiteral("pdfinfo"), {pdf});
    const auto match = QRegularExpression(QStringLiteral("Page size:\\s+(.*)")).match(tool.out);
    return match.captured(1);
}

// Blanks of any width as one, so that a table's columns read as one line.
QString squeezed(const QString& text) {
    // Any run of spaces or no-break spaces (U+00A0) becomes one space, so "P010   Максимальная"
    // becomes "P010 Максимальная". Newlines are left alone, which lets expected strings contain
    // "\n" between lines.
    return QString(text).replace(QRegularExpression(QStringLiteral("[ \\x{00a0}]+")),
                                 QStringLiteral(" "));
}

// A drive as commissioned: a few values changed from the factory, one edit not yet written.
OrderedMap<ParamRecord> commissioned_set() {
    // Starts from the series' full parameter set. The loop then puts every device value at its
    // factory value, so only the lines below make values differ.
    OrderedMap<ParamRecord> records = qmr_param_set();
    for (auto& [code, rec] : records)
        rec.device_value = rec.factory_value;
    // The stored value 6000 shows with two decimals as 60,00 Hz, against a factory value of 50,00
    // Hz.
    records.at(QStringLiteral("P010")).device_value = 6000;  // 60,00 Hz
    records.at(QStringLiteral("P017")).device_value = 150;   // 15,0 s
    // 65535 read as a signed 16-bit value is -1; with one decimal it shows as -0,1.
    records.at(QStringLiteral("P414")).device_value = 65535; // -0,1, signed
    // P000 differs from its factory value, but the report still leaves it out of the changed list,
    // which holds exactly P010, P017 and P414.
    records.at(QStringLiteral("P000")).device_value = 7;     // read-only: never "changed"
    records.at(QStringLiteral("P708")).device_value = 215;   // the fingerprint, as the drive
    records.at(QStringLiteral("P713")).device_value = 5210;  // reports it
    // Called before the P018 edit, so that edit stays a pending edit and is counted once in
    // unwritten_edits.
    take_device_values(records);
    records.at(QStringLiteral("P018")).edited_value = 200; // not written yet
    return records;
}

} // namespace

// Report tests. They share one temporary directory for every PDF, FIFO and config file, so all the
// files are removed together with the test object.
class tst_report : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Gives a file name inside the shared temporary directory. The "missing/..." names used later
    // point into a folder that is never created.
    QString path(const QString& name) const { return dir.filePath(name); }

private slots:
    // The Russian default locale covers formatting that is not given an explicit locale, such as
    // the window and dialog texts.
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::Russian));
        QVERIFY(dir.isValid());
        // Poppler's tools are checked once here, so a missing tool fails the run up front rather
        // than as unclear PDF mismatches in each test.
        for (const char* tool : {"pdftotext", "pdfinfo", "pdftoppm"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QFAIL(qPrintable(QStringLiteral("%1 is missing (poppler-utils)").arg(tool)));
    }

    // Each row gives a parameter description and the text and unit that split_unit should cut it
    // into.
    void units_come_off_the_description_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("unit");
        QTest::newRow("hertz") << "Максимальная частотота, Гц"
                               << "Максимальная частотота"
                               << "Гц";
        QTest::newRow("percent") << "Диапазон регул. В при комб., %"
                                 << "Диапазон регул. В при комб."
                                 << "%";
        QTest::newRow("slash") << "Номин. скорость вращ. двигателя, об/мин"
                               << "Номин. скорость вращ. двигателя"
                               << "об/мин";
        QTest::newRow("no unit") << "Тип ПЧ"
                                 << "Тип ПЧ"
                                 << "";
        // A trailing blank is trimmed, and without a comma nothing is taken as a unit.
        QTest::newRow("trailing blank") << "Достиж. частоты за время разг/зам. "
                                        << "Достиж. частоты за время разг/зам."
                                        << "";
        // Words after a comma are part of the text, not a unit.
        QTest::newRow("words") << "Выбор, режим работы"
                               << "Выбор, режим работы"
                               << "";
        // Live-value names follow the same "text, unit" form as parameter descriptions.
        QTest::newRow("live value") << "Uзпт, В"
                                    << "Uзпт"
                                    << "В";
    }
    // split_unit returns a pair, unpacked here into the text and the unit.
    void units_come_off_the_description() {
        QFETCH(QString, description);
        QFETCH(QString, text);
        QFETCH(QString, unit);
        const auto [got_text, got_unit] = split_unit(description);
        QCOMPARE(got_text, text);
        QCOMPARE(got_unit, unit);
    }

    // Checks the report's fields directly, without a PDF: identity, the parameters that differ
    // from the factory, the pending edit count and the live values.
    void content_lists_what_differs_from_the_factory() {
        const OrderedMap<ParamRecord> records = commissioned_set();
        // The fields map in order to the live list below. Status 1 shows as "Вращение вперед",
        // then Uзпт, Uвых, Iвых, Pвых, Mвых and fтек each get their unit.
        const LiveValues live{1, 538.7f, 220, 3.25f, 1500, 45.5f, 50};
        const CommissioningReport report =
            make_commissioning_report(qmr_code_list(), records, QStringLiteral("/dev/ttyUSB0"), 7,
                                      made_at, live, false, russian);
        QCOMPARE(report.address, 7);
        QCOMPARE(report.made_at, made_at);
        // Then the registers the series names as telling one drive from another.
        const QList<ReportFact> identity = {{"Серия", "QMR"},
                                            {"Линия", "/dev/ttyUSB0"},
                                            {"Адрес ПЧ", "7"},
                                            {"Идентификация", "P708 2,15 · P710 0 · P711 0,00 · "
                                                              "P713 5210 · P714 0"}};
        // P708's stored 215 shows as 2,15 and P713's 5210 as 5210. The other identity registers
        // keep their factory values.
        QCOMPARE(report.identity, identity);
        // Display order (P010 after P009, as the grid shows it), read-only P000 left out.
        const QList<ReportParameter> expected = {
            {"P010", "Максимальная частотота", "60,00 Гц", "50,00 Гц"},
            {"P017", "Время разгона 1", "15,0 с", "0,0 с"},
        };
        // Only the first two changed entries are compared in order. P414 is then looked up by
        // code, and its value is only checked by prefix.
        QCOMPARE(report.changed.mid(0, 2), expected);
        const auto p414 = std::find_if(report.changed.begin(), report.changed.end(),
                                       [](const ReportParameter& p) { return p.code == "P414"; });
        QVERIFY(p414 != report.changed.end());
        QVERIFY2(p414->value.startsWith(QStringLiteral("-0,1")), qPrintable(p414->value));
        // Three entries: P010, P017 and P414. P018's unwritten edit is counted separately in
        // unwritten_edits, not among the changed values.
        QCOMPARE(report.changed.size(), 3);
        QCOMPARE(report.unwritten_edits, 1);
        QVERIFY(report.all.isEmpty());

        const QList<ReportLiveValue> values = {{"Статус ПЧ", "Вращение вперед"},
                                               {"Uзпт", "538,7 В"},
                                               {"Uвых", "220 В"},
                                               {"Iвых", "3,25 А"},
                                               {"Pвых", "1500 Вт"},
                                               {"Mвых", "45,5 %"},
                                               {"fтек", "50 Гц"}};
        QCOMPARE(report.live, values);

        // The whole set: every code of the code list, read-only ones without a factory value.
        const CommissioningReport whole = make_commissioning_report(
            qmr_code_list(), records, QString(), 1, made_at, std::nullopt, true, russian);
        // 304 entries, from P000 to PD06 in code-list order.
        QCOMPARE(whole.all.size(), 304);
        // Read-only P000 has no factory value, shown as "-".
        QCOMPARE(whole.all.first(), (ReportParameter{"P000", "Тип ПЧ", "7", "-"}));
        QCOMPARE(whole.all.last().code, QStringLiteral("PD06"));
        QVERIFY(whole.live.isEmpty());
    }

    void pdf_reads_back_as_the_report() {
        const OrderedMap<ParamRecord> records = commissioned_set();
        // Status 3 shows as "Остановлен" and the DC link voltage as "540 В", as the expected text
        // below shows.
        const LiveValues live{3, 540, 0, 0, 0, 0, 0};
        const QString line = QStringLiteral("/dev/ttyUSB0 · 9600 бит/с · 8N1 · адрес 7");
        CommissioningReport report = make_commissioning_report(qmr_code_list(), records, line, 7,
                                                               made_at, live, false, russian);
        // The four sign-off fields are customer, site, engineer and notes, matching the
        // "Заказчик", "Объект", "Инженер" and "Примечания" lines expected in the PDF.
        report.sign_off = {QStringLiteral("ООО «Водоканал»"), QStringLiteral("Насосная станция 2"),
                           QStringLiteral("Петров П. П."),
                           QStringLiteral("Насос 3, задвижка открыта.\nПовторная проверка через "
                                          "месяц.")};
        ReportPdf pdf(report);
        // save returns an empty string on success and an error text on failure (see
        // failed_save_keeps_the_old_file).
        QCOMPARE(pdf.save(path("short.pdf")), QString());
        // ReportPdf's own page count must agree with what pdfinfo finds in the written file.
        QCOMPARE(pdf.page_count(), 1);
        QCOMPARE(pdf_page_count(path("short.pdf")), 1);
        QVERIFY2(page_size(path("short.pdf")).contains(QStringLiteral("(A4)")),
                 qPrintable(page_size(path("short.pdf"))));

        const QStringList pages = pdf_pages(path("short.pdf"));
        QCOMPARE(pages.size(), 1);
        const QString text = squeezed(pages.first());
        // Each expected string is searched in the squeezed page text. The notes keep their line
        // break, and the customer's name line stays a blank "___" for hand writing.
        for (const QString& expected :
             {QStringLiteral("Отчёт о настройке ПЧ"), QStringLiteral("Линия ") + line,
              QStringLiteral("Адрес ПЧ 7"), QStringLiteral("Дата и время 14.12.2026 10:30:05"),
              QStringLiteral("Изменённые значения не записаны в ПЧ (параметров: 1)"),
              QStringLiteral("Параметры, отличающиеся от заводских: 3"),
              QStringLiteral("Код Описание Значение Заводское значение"),
              QStringLiteral("P010 Максимальная частотота 60,00 Гц 50,00 Гц"),
              QStringLiteral("P017 Время разгона 1 15,0 с 0,0 с"),
              QStringLiteral("Статус ПЧ Остановлен"), QStringLiteral("Uзпт 540 В"),
              QStringLiteral("Страница 1 из 1"), QStringLiteral("Заказчик ООО «Водоканал»"),
              QStringLiteral("Объект Насосная станция 2"), QStringLiteral("Серия QMR"),
              QStringLiteral("Инженер Петров П. П."),
              QStringLiteral("Примечания\nНасос 3, задвижка открыта.\nПовторная проверка через "
                             "месяц."),
              QStringLiteral("ФИО Петров П. П."), QStringLiteral("ФИО ___")})
            QVERIFY2(text.contains(expected), qPrintable(expected + "\n---\n" + text));
        // This heading belongs only to a whole-set report, which was not asked for here.
        QVERIFY(!text.contains(QStringLiteral("Все параметры:")));
        // A place to sign for the engineer and one for the customer.
        QCOMPARE(text.count(QStringLiteral("Подпись ___")), 2);
        // Two dated signature places, one for the engineer and one for the customer.
        QCOMPARE(text.count(QStringLiteral("Дата ___")), 2);
        // The signatures come after what they sign.
        QVERIFY(text.indexOf(QStringLiteral("Подпись")) > text.indexOf(QStringLiteral("Uзпт")));

        // Screenshots are written under the working directory for a person to look at. Only the
        // exit code of pdftoppm is checked.
        const QString shots = QDir::current().filePath(QStringLiteral("screenshots"));
        QDir().mkpath(shots);
        // At 80 dpi, -singlefile writes one image named report_signed.png, with no page number
        // added.
        QCOMPARE(run_tool(QStringLiteral("pdftoppm"),
                          {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"),
                           QStringLiteral("-singlefile"), path("short.pdf"),
                           shots + QStringLiteral("/report_signed")})
                     .code,
                 0);

        // Nothing typed: no empty lines for them, the places to sign stay.
        const ReportPdf bare(make_commissioning_report(qmr_code_list(), records, line, 7, made_at,
                                                       live, false, russian));
        // The same report without a sign_off: the PDF must leave out the empty labelled lines but
        // keep the places to sign.
        QCOMPARE(bare.save(path("bare.pdf")), QString());
        const QString bare_text = squeezed(pdf_pages(path("bare.pdf")).join(u'\n'));
        // "Инженер Петров" is checked rather than the bare label because "Инженер" alone could
        // still appear elsewhere in the text.
        for (const char* absent : {"Заказчик ООО", "Объект", "Примечания", "Инженер Петров"})
            QVERIFY2(!bare_text.contains(QString::fromUtf8(absent)), absent);
        QVERIFY(bare_text.contains(QStringLiteral("Подпись")));
    }

    // The whole set spans several pages. The test checks page numbering, a repeated table header,
    // and that every code appears once in total.
    void whole_set_runs_over_numbered_pages() {
        OrderedMap<ParamRecord> records = commissioned_set();
        ReportPdf pdf(make_commissioning_report(qmr_code_list(), records, QStringLiteral("COM3"), 1,
                                                made_at, std::nullopt, true, russian));
        QCOMPARE(pdf.save(path("all.pdf")), QString());
        const int count = pdf_page_count(path("all.pdf"));
        QCOMPARE(count, pdf.page_count());
        // A loose range rather than an exact count, so small changes in layout do not break the
        // test.
        QVERIFY2(count >= 5 && count <= 12, qPrintable(QString::number(count)));

        const QStringList pages = pdf_pages(path("all.pdf"));
        QCOMPARE(pages.size(), count);
        QStringList codes_seen;
        // Every page must carry "Страница n из N", with n counted from 1.
        for (int n = 0; n < count; ++n) {
            const QString text = squeezed(pages.at(n));
            const QString number = QStringLiteral("Страница %1 из %2").arg(n + 1).arg(count);
            QVERIFY2(text.contains(number), qPrintable(number + "\n---\n" + text));
            // Every page of the table starts with its header.
            if (n > 0)
                QVERIFY2(text.contains(QStringLiteral("Код Описание Значение Заводское значение")),
                         qPrintable(text));
            // Collects every line that starts with a parameter code, such as P010 or PD06 (the
            // second character may be a digit or A to D), in page order across the whole document.
            for (const auto& m : QRegularExpression(QStringLiteral("^\\s*(P[0-9A-D]\\d\\d) "),
                                                    QRegularExpression::MultilineOption)
                                     .globalMatch(text))
                codes_seen << m.captured(1);
        }
        // With no live values the report says they were not read.
        QVERIFY(
            squeezed(pages.first()).contains(QStringLiteral("Текущие значения\nНе прочитаны.")));
        QVERIFY(squeezed(pages.join(u'\n')).contains(QStringLiteral("Все параметры: 304")));
        // Each code once in the whole set, after the changed ones; none lost at a page break.
        const QStringList whole = codes_seen.mid(codes_seen.indexOf(QStringLiteral("P000")));
        // 304 codes ending in PD06 means no row was dropped or repeated where a page breaks.
        QCOMPARE(whole.size(), 304);
        QCOMPARE(whole.last(), QStringLiteral("PD06"));

        // The first page as a reader sees it, for looking at.
        const QString shots = QDir::current().filePath(QStringLiteral("screenshots"));
        QDir().mkpath(shots);
        // The -f 1 and -l 2 options bound the pages rendered, and pdftoppm appends each page's
        // number to the "report" prefix.
        const Tool render =
            run_tool(QStringLiteral("pdftoppm"),
                     {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"),
                      QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                      QStringLiteral("2"), path("all.pdf"), shots + QStringLiteral("/report")});
        QCOMPARE(render.code, 0);
    }

    // Both cases must return an error text instead of writing anything.
    void failed_save_keeps_the_old_file() {
        ReportPdf pdf(make_commissioning_report(qmr_code_list(), commissioned_set(),
                                                QStringLiteral("COM3"), 1, made_at, std::nullopt,
                                                false, russian));
        QVERIFY(!pdf.save(path("missing/folder/report.pdf")).isEmpty());
        // A folder where the file should go: refused, nothing else touched.
        QDir(dir.path()).mkdir(QStringLiteral("taken.pdf"));
        QVERIFY(!pdf.save(path("taken.pdf")).isEmpty());
        QVERIFY(QFileInfo(path("taken.pdf")).isDir());
    }

    // Runs the command-line tool as a separate process against the simulated drive on its port,
    // and reads back the PDF it writes.
    void cli_reports_the_simulated_drive() {
        DriveSim sim{DriveSim::Options{}};
        sim.start();
        // The simulated drive's factory leaves P322, P904 and P955 outside their limits; a
        // tuned drive holds them inside.
        sim.set_reg(P322, 3800);
        sim.set_reg(P904, 3800);
        sim.set_reg(P955, 500);
        sim.set_reg(P010, 6000);
        sim.set_reg(P017, 150);
        sim.set_reg(P414, 65535);

        // QMR_CLI_EXE is a macro expanded to a string literal naming the tool to run.
        const QString cli = QStringLiteral(QMR_CLI_EXE);
        Tool run =
            run_tool(cli, {QStringLiteral("report"), QStringLiteral("-o"), path("drive.pdf"),
                           QStringLiteral("--port"), sim.port(), QStringLiteral("--customer"),
                           QStringLiteral("ООО Ромашка"), QStringLiteral("--site"),
                           QStringLiteral("Котельная"), QStringLiteral("--engineer"),
                           QStringLiteral("Иванов"), QStringLiteral("--notes"),
                           QStringLiteral("Первая строка\nвторая строка")});
        // Exit code 0 and a confirmation on stderr. The PDF content is checked separately below.
        QCOMPARE(run.code, 0);
        QVERIFY2(run.err.contains(QStringLiteral("отчёт записан")), qPrintable(run.err));
        // The drive's fault journal takes the report to a second page.
        QCOMPARE(pdf_page_count(path("drive.pdf")), 2);
        const QString text = squeezed(pdf_pages(path("drive.pdf")).join(u'\n'));
        // The line shows the default 57600 baud and 8N1 here, and the identity uses the simulated
        // drive's own P710 and P711 values.
        for (const QString& expected :
             {QStringLiteral("Линия ") + sim.port() + QStringLiteral(" · 57600 бит/с · 8N1"),
              QStringLiteral("Адрес ПЧ 1"),
              QStringLiteral("Идентификация P708 2,15 · P710 3 · P711 1,04 · P713 5210"),
              QStringLiteral("P010 Максимальная частотота 60,00 Гц 50,00 Гц"),
              QStringLiteral("P017 Время разгона 1 15,0 с"), QStringLiteral("P414"),
              QStringLiteral("Статус ПЧ Остановлен"), QStringLiteral("Страница 1 из 2"),
              QStringLiteral("Журнал ошибок"), QStringLiteral("код 10"),
              QStringLiteral("не позже"),
              QStringLiteral("Заказчик ООО Ромашка"), QStringLiteral("Объект Котельная"),
              QStringLiteral("Инженер Иванов"),
              QStringLiteral("Примечания\nПервая строка\nвторая строка"),
              QStringLiteral("ФИО Иванов")})
            QVERIFY2(text.contains(expected), qPrintable(expected + "\n---\n" + text));
        QVERIFY(!text.contains(QStringLiteral("Все параметры:")));

        // The second run adds --all and checks only that the whole set appears over more than one
        // page.
        run =
            run_tool(cli, {QStringLiteral("report"), QStringLiteral("--all"), QStringLiteral("-o"),
                           path("drive_all.pdf"), QStringLiteral("--port"), sim.port()});
        QCOMPARE(run.code, 0);
        QVERIFY(pdf_page_count(path("drive_all.pdf")) > 1);
        QVERIFY(squeezed(pdf_pages(path("drive_all.pdf")).join(u'\n'))
                    .contains(QStringLiteral("Все параметры: 304")));
    }

    // A drive left with P012 above its lowered P010: the report names it with the limit and
    // where the limit comes from; a factory drive lists nothing.
    void values_beyond_their_limits_are_listed() {
        // A drive at pure factory values must produce an empty outside_limits list.
        OrderedMap<ParamRecord> records = qmr_param_set();
        for (auto& [code, rec] : records)
            rec.device_value = rec.factory_value;
        take_device_values(records);
        const CodeList codes = qmr_code_list();
        QVERIFY(make_commissioning_report(codes, records, "COM1", 1, made_at, std::nullopt, false,
                                          russian)
                    .outside_limits.isEmpty());

        // Lowering P010 to 4500 (45,00) leaves P012's factory 50,00 above a maximum that follows
        // P010.
        records.at(QStringLiteral("P010")).device_value = 4500;
        const CommissioningReport report = make_commissioning_report(
            codes, records, "COM1", 1, made_at, std::nullopt, false, russian);
        // The entry names the code, its description, the value, the limit and the parameter the
        // limit comes from.
        QVERIFY(report.outside_limits.contains(
            QStringLiteral("P012 %1: 50,00 выше максимума 45,00 (максимум следует за P010)")
                .arg(qmr_description(QStringLiteral("P012")))));
        ReportPdf pdf(report);
        // isEmpty here means the save succeeded.
        QVERIFY(pdf.save(path("outside.pdf")).isEmpty());
        const QString text = squeezed(pdf_pages(path("outside.pdf")).join(u'\n'));
        QVERIFY2(text.contains(QStringLiteral("Значения вне пределов: %1")
                                   .arg(report.outside_limits.size())),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("50,00 выше максимума 45,00")), qPrintable(text));
    }

    // Drives the main window: connect, one poll, then the report dialog twice, once to save and
    // once to fail.
    void window_reports_the_connected_drive() {
        // Points the configuration directory into the temporary directory, so settings the window
        // saves (such as the sign-off offered next time) stay out of the user's own configuration.
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
        DriveSim sim{DriveSim::Options{}};
        sim.start();
        sim.set_reg(P010, 6000);
        Start_window w;
        QStringList messages;
        // The window offers only the simulated drive's port.
        w.list_ports = [&sim] { return QStringList{sim.port()}; };
        // Messages are collected here instead of being shown, so the test can compare them and
        // nothing blocks.
        w.prompts.message = [&](const QString& text, const QString& detail) {
            messages << text << detail;
        };
        confirm_device_dialog_soon(w);
        w.show();
        // The report action stays hidden until a drive is connected.
        QVERIFY(!w.report_item->isVisible()); // a report is of a connected drive
        w.btnConnect->click();
        // Connecting runs in the background; the test waits up to 60 s for the line to be free.
        QTRY_VERIFY_WITH_TIMEOUT(!w.line_busy(), 60000);
        QVERIFY(w.connected());
        // Stopping the poll timer and polling once gives fixed live values, and keeps the line
        // idle while the dialog is open.
        w.timer1.stop();
        w.update_online(); // one poll: the live values of the moment
        QTRY_VERIFY_WITH_TIMEOUT(!w.line_busy(), 60000);
        QCOMPARE(messages, QStringList());
        QVERIFY(w.report_item->isVisible());

        // The engineer names the file and asks for the whole set.
        const QString file = path("window_report");
        // trigger() below blocks in the modal dialog's event loop. This zero-delay timer fires
        // inside that loop, fills in the dialog and clicks save.
        QTimer::singleShot(0, &w, [&] {
            auto* dialog = qobject_cast<ReportDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Отчёт о настройке"));
            dialog->file_edit->setText(file);
            dialog->whole_set_box->setChecked(true);
            dialog->customer_edit->setText(QStringLiteral("ООО Ромашка"));
            dialog->site_edit->setText(QStringLiteral("Котельная"));
            dialog->engineer_edit->setText(QStringLiteral("Иванов"));
            dialog->notes_edit->setPlainText(QStringLiteral("Проверено"));
            QVERIFY(dialog->grab().save(
                QDir::current().filePath(QStringLiteral("screenshots/report_dialog.png"))));
            dialog->save_button->click();
        });
        // Returns only once the dialog has closed and the save has been reported.
        w.report_item->trigger();
        QCOMPARE(messages, (QStringList{QStringLiteral("Отчёт о настройке сохранён"),
                                        file + QStringLiteral(".pdf")}));
        const QString text = squeezed(pdf_pages(file + QStringLiteral(".pdf")).join(u'\n'));
        for (const QString& expected :
             {QStringLiteral("Линия ") + sim.port() +
                  QStringLiteral(" · 57600 бит/с · 8N1 · адрес 1"),
              QStringLiteral("P010 Максимальная частотота 60,00 Гц 50,00 Гц"),
              QStringLiteral("Статус ПЧ Остановлен"), QStringLiteral("Uзпт 540 В"),
              QStringLiteral("Все параметры: 304"), QStringLiteral("Заказчик ООО Ромашка"),
              QStringLiteral("Объект Котельная"), QStringLiteral("Инженер Иванов"),
              QStringLiteral("Примечания\nПроверено")})
            QVERIFY2(text.contains(expected), qPrintable(expected + "\n---\n" + text));
        // The whole set was asked for in the dialog, so the file runs past one page.
        QVERIFY(pdf_page_count(file + QStringLiteral(".pdf")) > 1);

        // A file that cannot be written is said so, as for the configuration file; the next
        // report is offered the customer, site, engineer and notes last typed.
        messages.clear();
        // The second dialog must come pre-filled with the sign-off typed the first time. Its save
        // then goes into a folder that does not exist.
        QTimer::singleShot(0, &w, [&] {
            auto* dialog = qobject_cast<ReportDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            QCOMPARE(dialog->sign_off(),
                     (ReportSignOff{QStringLiteral("ООО Ромашка"), QStringLiteral("Котельная"),
                                    QStringLiteral("Иванов"), QStringLiteral("Проверено")}));
            dialog->file_edit->setText(path("missing/r.pdf"));
            dialog->save_button->click();
        });
        w.report_item->trigger();
        // Only the first message, the short error title, is compared.
        QCOMPARE(messages.value(0), QStringLiteral("Ошибка записи файла"));
        w.close();
    }

    // Each row gives the arguments after "report", the expected exit code, and text that must
    // appear on stderr.
    void cli_failures_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        QTest::newRow("no file") << QStringList{} << 2 << "-o ФАЙЛ.pdf";
        // Two addresses with one output name are refused with code 2, like the missing -o. The
        // "{address}" text is matched literally.
        QTest::newRow("two drives, one name")
            << QStringList{"-o", "r.pdf", "--address", "1,7"} << 2 << "{address}";
        // No drive answers at address 9 on the simulated line, so the read fails with code 3.
        QTest::newRow("silent address")
            << QStringList{"-o", "r.pdf", "--address", "9"} << 3 << "адрес 9: Ошибка чтения";
        QTest::newRow("file not written")
            << QStringList{"-o", "missing/r.pdf"} << 5 << "Ошибка записи файла";
        // Refused before the drive is asked anything.
        QTest::newRow("FIFO") << QStringList{"-o", "{fifo}"} << 5
                              << "это не обычный файл (устройство, канал или каталог)";
    }
    // Every case must leave r.pdf unwritten, and the FIFO case must not send a single request to
    // the drive.
    void cli_failures() {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, said);
        DriveSim sim{DriveSim::Options{}};
        sim.start();
        // Arguments ending in .pdf become paths in the temporary directory, and "{fifo}" becomes a
        // newly made named pipe there.
        for (QString& a : arguments) {
            if (a.endsWith(QStringLiteral(".pdf")))
                a = path(a);
            if (a == u"{fifo}") {
                a = path(QStringLiteral("fifo"));
                // mkfifo fails if the name already exists, so any earlier file is removed first.
                QFile::remove(a);
                QVERIFY(::mkfifo(QFile::encodeName(a).constData(), 0600) == 0);
            }
        }
        // The simulated drive's port is always appended, so only the rows' arguments differ
        // between cases.
        const Tool run = run_tool(QStringLiteral(QMR_CLI_EXE),
                                  QStringList{QStringLiteral("report")}
                                      << arguments << QStringLiteral("--port") << sim.port());
        QCOMPARE(run.code, code);
        QVERIFY2(run.err.contains(said), qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(path("r.pdf")));
        // The FIFO must be refused before the drive is asked anything, so the simulator has
        // recorded no requests.
        if (QTest::currentDataTag() == QByteArray("FIFO"))
            QVERIFY(sim.requests().empty());
    }
};

// QTEST_MAIN rather than the GUI-less form, because window_reports_the_connected_drive needs a
// QApplication for widgets.
QTEST_MAIN(tst_report)
#include "tst_report.moc"
