/*
 * Turns a PlantReport into PDF content for PdfLayout. lay_out places, in order, the title and
 * facts about the inventory and the snapshot, then a summary table with one row per drive. After
 * that comes a section for each drive with changes or comparison errors, then a fault journal for
 * the drives that have one. PlantReportPdf::write passes lay_out to PdfLayout::write and keeps the
 * page count, and save hands write to save_atomically.
 */
#include "PlantReportPdf.h"

#include "model/base/AtomicSave.h"
#include "report/PdfLayout.h"

#include <QDir>
#include <QFileInfo>

namespace {

using Style = PdfLayout::Style;
using Column = PdfLayout::Column;

// The shares add up to 1.0, so the summary spans the full page width.
const QList<Column> summary_columns = {
    {QStringLiteral("ПЧ"), 0.15},     {QStringLiteral("Линия"), 0.13},
    {QStringLiteral("Адрес"), 0.08},  {QStringLiteral("Серия"), 0.08},
    {QStringLiteral("Результат"), 0.24}, {QStringLiteral("Изменения"), 0.32},
};

// `now` and `other` title the two value columns: the current value and the one it is compared
// with.
QList<Column> value_columns(const QString& now, const QString& other) {
    return {{QStringLiteral("Код"), 0.09},
            {QStringLiteral("Описание"), 0.41},
            {now, 0.25},
            {other, 0.25}};
}

QString result_text(const PlantDriveResult& row) {
    const QString state = plant_state_text(row.state);
    return row.reason.isEmpty() ? state : state + QStringLiteral(": ") + row.reason;
}

// Only drives that were read get a changes cell, and a "не сравнён" reason replaces both counts.
// Otherwise the cell has two lines. For example, three changes since the previous snapshot and
// none from the reference give "с прошлого снимка: 3" and "от эталона: нет".
QString changes_text(const PlantReportDrive& drive) {
    const PlantDriveResult& row = drive.row;
    if (row.state != PlantDriveResult::State::Read)
        return {};
    QStringList lines;
    if (!drive.not_compared.isEmpty())
        return QStringLiteral("не сравнён: ") + drive.not_compared;
    lines << (drive.previous.isEmpty()
                  ? QStringLiteral("прошлого снимка нет")
                  : QStringLiteral("с прошлого снимка: %1")
                        .arg(drive.since_previous.empty() ? QStringLiteral("нет")
                                                          : QString::number(drive.since_previous.size())));
    if (drive.reference.isEmpty())
        lines << QStringLiteral("эталона нет");
    else if (!drive.reference_error.isEmpty())
        lines << QStringLiteral("эталон не прочитан");
    else
        lines << QStringLiteral("от эталона: %1")
                     .arg(drive.from_reference.empty() ? QStringLiteral("нет")
                                                       : QString::number(drive.from_reference.size()));
    return lines.join(u'\n');
}

QList<QStringList> value_rows(const std::vector<PlantReportValue>& values) {
    QList<QStringList> rows;
    for (const PlantReportValue& v : values)
        rows << QStringList{v.code, v.description, v.now, v.other};
    return rows;
}

// A table of values under its label, the label kept with the table's start.
void value_table(PdfLayout& layout, const QString& label, const QList<Column>& columns,
                 const std::vector<PlantReportValue>& values) {
    const QList<QStringList> rows = value_rows(values);
    // rows.first() needs at least one value; both callers pass it only non-empty lists.
    layout.heading(label, layout.table_start(columns, rows.first()), Style::Label);
    layout.table(columns, rows);
}

void lay_out(PdfLayout& layout, const PlantReport& report) {
    layout.paragraph(QStringLiteral("Отчёт по установке"), Style::Title, 4);
    // This count feeds the "N из M" fact: drives whose state is Read, out of all drives.
    const auto read = std::count_if(report.drives.begin(), report.drives.end(), [](const auto& d) {
        return d.row.state == PlantDriveResult::State::Read;
    });
    layout.facts({
        {QStringLiteral("Инвентарь"), QDir::toNativeSeparators(report.inventory)},
        {QStringLiteral("Снимок"), QStringLiteral("%1 (%2)")
                                       .arg(PlantSnapshot::time_text(report.snapshot),
                                            QDir::toNativeSeparators(report.snapshot))},
        {QStringLiteral("Прочитано ПЧ"),
         QStringLiteral("%1 из %2").arg(read).arg(report.drives.size())},
        {QStringLiteral("Дата отчёта"),
         report.made_at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))},
    });
    if (report.incomplete)
        layout.paragraph(QStringLiteral("Снимок неполный: прочитаны не все ПЧ."), Style::Label);

    QList<QStringList> rows;
    for (const PlantReportDrive& drive : report.drives)
        rows << QStringList{drive.row.tag, drive.row.line, QString::number(drive.row.address),
                            drive.row.series, result_text(drive.row), changes_text(drive)};
    // With no drives the heading needs only one text line after it, since table_start needs a
    // first row to measure.
    layout.heading(QStringLiteral("Сводка"),
                   rows.isEmpty() ? layout.line_height(Style::Text)
                                  : layout.table_start(summary_columns, rows.first()));
    layout.table(summary_columns, rows);

    int shown = 0;
    for (const PlantReportDrive& drive : report.drives) {
        const bool errors = !drive.not_compared.isEmpty() || !drive.reference_error.isEmpty();
        // A drive gets a detail section only if something changed, differs from its reference, or
        // could not be compared.
        if (drive.since_previous.empty() && drive.from_reference.empty() && !errors)
            continue;
        ++shown;
        layout.heading(QStringLiteral("ПЧ «%1»: линия %2, адрес %3")
                           .arg(drive.row.tag, drive.row.line)
                           .arg(drive.row.address),
                       layout.line_height(Style::Text) * 3);
        if (!drive.not_compared.isEmpty())
            layout.paragraph(QStringLiteral("Параметры не сравнены: ") + drive.not_compared,
                             Style::Text);
        if (!drive.since_previous.empty())
            value_table(layout,
                        QStringLiteral("Изменены с прошлого снимка (%1): %2")
                            .arg(PlantSnapshot::time_text(drive.previous))
                            .arg(drive.since_previous.size()),
                        value_columns(QStringLiteral("Сейчас"), QStringLiteral("Было")),
                        drive.since_previous);
        if (!drive.reference_error.isEmpty())
            layout.paragraph(QStringLiteral("Эталон %1 не прочитан: %2")
                                 .arg(drive.reference, drive.reference_error),
                             Style::Text);
        if (!drive.from_reference.empty())
            value_table(layout,
                        QStringLiteral("Отличаются от эталона %1: %2")
                            .arg(drive.reference)
                            .arg(drive.from_reference.size()),
                        value_columns(QStringLiteral("В ПЧ"), QStringLiteral("Эталон")),
                        drive.from_reference);
    }
    // When no drive got a section, a single sentence says so.
    if (shown == 0)
        layout.paragraph(QStringLiteral("Изменений с прошлого снимка и отличий от эталонов нет."),
                         Style::Text);

    // Each drive's faults over the snapshots up to this one, and its counters' growth.
    const QList<Column> fault_columns = {{QStringLiteral("Ошибка"), 0.12},
                                         {QStringLiteral("Когда"), 0.26},
                                         {QStringLiteral("Впервые замечена"), 0.16},
                                         {QStringLiteral("Условия"), 0.46}};
    // The journal title is put once, before the first drive that has a journal. Drives without a
    // journal are left out of the section entirely.
    bool titled = false;
    for (const PlantReportDrive& drive : report.drives) {
        if (!drive.has_journal)
            continue;
        if (!titled)
            layout.heading(QStringLiteral("Журнал ошибок"), layout.line_height(Style::Text) * 4);
        titled = true;
        QString label = QStringLiteral("ПЧ «%1»").arg(drive.row.tag);
        if (!drive.totals_since.isEmpty())
            label += QStringLiteral(" — ") + drive.totals_since;
        // A drive with a journal but no faults gets its label and a one-line note instead of an
        // empty table.
        if (drive.faults.empty()) {
            layout.heading(label, layout.line_height(Style::Text) * 2, Style::Label);
            layout.paragraph(QStringLiteral("Ошибок нет."), Style::Text);
            continue;
        }
        QList<QStringList> rows(drive.faults.begin(), drive.faults.end());
        layout.heading(label, layout.table_start(fault_columns, rows.first()), Style::Label);
        layout.table(fault_columns, rows);
    }
}

} // namespace

PlantReportPdf::PlantReportPdf(PlantReport report) : report_(std::move(report)) {}

bool PlantReportPdf::write(QIODevice& out, QString* error) const {
    const QString name = PlantSnapshot::time_text(report_.snapshot);
    const auto pages = PdfLayout::write(
        out, QStringLiteral("Отчёт по установке, снимок %1").arg(name),
        QStringLiteral("Отчёт по установке, снимок %1, %2")
            .arg(name, report_.made_at.toString(QStringLiteral("dd.MM.yyyy HH:mm"))),
        [this](PdfLayout& layout) { lay_out(layout, report_); }, error);
    // pages_ is mutable so the const write can record the count; a failed write leaves it at 0.
    pages_ = pages.value_or(0);
    return pages.has_value();
}

QString PlantReportPdf::save(const QString& path) const {
    // save_atomically gets write as the function that fills its output device, and its result is
    // returned as is.
    return save_atomically(path,
                           [this](QIODevice& out, QString* error) { return write(out, error); });
}
