/*
 * Turns a CommissioningReport into PDF content for PdfLayout. It places the title and identifying
 * facts, notes and warnings, the parameters that differ from factory values, live values and the
 * fault journal. Then come the signature block and, last, every parameter as an appendix.
 * ReportPdf::write names the document after the device and its address and records the page count;
 * save passes write to save_atomically.
 */
#include "ReportPdf.h"

#include "model/base/AtomicSave.h"
#include "report/PdfLayout.h"

namespace {

using Style = PdfLayout::Style;
using Column = PdfLayout::Column;

const QList<Column> parameter_columns = {
    {QStringLiteral("Код"), 0.09},
    {QStringLiteral("Описание"), 0.47},
    {QStringLiteral("Значение"), 0.20},
    {QStringLiteral("Заводское значение"), 0.24},
};
const QList<Column> live_columns = {
    {QStringLiteral("Величина"), 0.5},
    {QStringLiteral("Значение"), 0.5},
};

QList<QStringList> parameter_rows(const QList<ReportParameter>& parameters) {
    QList<QStringList> rows;
    for (const ReportParameter& p : parameters)
        rows << QStringList{p.code, p.description, p.value, p.factory};
    return rows;
}

void lay_out(PdfLayout& layout, const CommissioningReport& report) {
    const QString made_at = report.made_at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    layout.paragraph(QStringLiteral("Отчёт о настройке ПЧ"), Style::Title, 4);
    QList<std::pair<QString, QString>> facts;
    const ReportSignOff& who = report.sign_off;
    // Customer and site are trimmed and appear only when not blank. They come before the drive's
    // identity facts, followed by the time and the engineer.
    for (const auto& [label, value] : {std::pair{QStringLiteral("Заказчик"), who.customer},
                                       std::pair{QStringLiteral("Объект"), who.site}})
        if (!value.trimmed().isEmpty())
            facts.append({label, value.trimmed()});
    for (const ReportFact& fact : report.identity)
        facts.append({fact.name, fact.value});
    facts.append({QStringLiteral("Дата и время"), made_at});
    if (!who.engineer.trimmed().isEmpty())
        facts.append({QStringLiteral("Инженер"), who.engineer.trimmed()});
    layout.facts(facts);
    if (!who.notes.trimmed().isEmpty()) {
        layout.heading(QStringLiteral("Примечания"), layout.line_height(Style::Text));
        layout.paragraph(who.notes.trimmed(), Style::Text);
    }
    // This notice matters because the values below are read back from the drive, not taken from
    // unwritten edits.
    if (report.unwritten_edits > 0)
        layout.paragraph(QStringLiteral("Изменённые значения не записаны в ПЧ (параметров: %1). "
                                        "В отчёте значения из ПЧ.")
                             .arg(report.unwritten_edits),
                         Style::Label);

    if (!report.outside_limits.isEmpty()) {
        layout.heading(
            QStringLiteral("Значения вне пределов: %1").arg(report.outside_limits.size()),
            layout.line_height(Style::Text));
        for (const QString& line : report.outside_limits)
            layout.paragraph(line, Style::Text);
    }

    const QList<QStringList> changed = parameter_rows(report.changed);
    // The count in the heading may be 0. The heading is then kept with one text line, the notice
    // that follows it.
    layout.heading(
        QStringLiteral("Параметры, отличающиеся от заводских: %1").arg(report.changed.size()),
        changed.isEmpty() ? layout.line_height(Style::Text)
                          : layout.table_start(parameter_columns, changed.first()));
    if (changed.isEmpty())
        layout.paragraph(QStringLiteral("Все параметры ПЧ имеют заводские значения."), Style::Text);
    else
        layout.table(parameter_columns, changed);

    layout.heading(QStringLiteral("Текущие значения"),
                   layout.table_start(live_columns, {QStringLiteral("Статус ПЧ")}));
    if (report.live.isEmpty()) {
        layout.paragraph(QStringLiteral("Не прочитаны."), Style::Text);
    } else {
        QList<QStringList> rows;
        for (const ReportLiveValue& v : report.live)
            rows << QStringList{v.name, v.value};
        layout.table(live_columns, rows, 0.5);
    }

    // The journal section appears only when the journal was read; a read journal with no faults
    // gives "Ошибок нет.".
    if (report.has_journal) {
        const QList<Column> fault_columns = {{QStringLiteral("Ошибка"), 0.12},
                                             {QStringLiteral("Когда"), 0.30},
                                             {QStringLiteral("Прочитана"), 0.14},
                                             {QStringLiteral("Условия"), 0.44}};
        const QList<QStringList> rows(report.faults.begin(), report.faults.end());
        layout.heading(QStringLiteral("Журнал ошибок"),
                       rows.isEmpty() ? layout.line_height(Style::Text)
                                      : layout.table_start(fault_columns, rows.first()));
        if (rows.isEmpty())
            layout.paragraph(QStringLiteral("Ошибок нет."), Style::Text);
        else
            layout.table(fault_columns, rows);
    }

    // The signatures close what the customer signs; the whole set follows as an appendix.
    layout.signatures({{QStringLiteral("Инженер"), who.engineer.trimmed()},
                       {QStringLiteral("Заказчик"), QString()}});

    // The full parameter list comes after the signatures and is left out when it is empty.
    if (!report.all.isEmpty()) {
        const QList<QStringList> all = parameter_rows(report.all);
        layout.heading(QStringLiteral("Все параметры: %1").arg(report.all.size()),
                       layout.table_start(parameter_columns, all.first()));
        layout.table(parameter_columns, all);
    }
}

} // namespace

ReportPdf::ReportPdf(CommissioningReport report) : report_(std::move(report)) {}

bool ReportPdf::write(QIODevice& out, QString* error) const {
    const QString title = QStringLiteral("Отчёт о настройке ПЧ %1, адрес %2")
                              .arg(report_.device)
                              .arg(report_.address);
    // The footer repeats the title with the report time to the minute.
    const QString made_at = report_.made_at.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    const auto pages = PdfLayout::write(
        out, title, title + QStringLiteral(", ") + made_at,
        [this](PdfLayout& layout) { lay_out(layout, report_); }, error);
    pages_ = pages.value_or(0);
    return pages.has_value();
}

QString ReportPdf::save(const QString& path) const {
    return save_atomically(path,
                           [this](QIODevice& out, QString* error) { return write(out, error); });
}
