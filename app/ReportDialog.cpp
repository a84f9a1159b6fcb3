/*
 * Builds the commissioning-report dialog: sign-off fields, a file path with a browse button, and a
 * box to include every parameter. save_report drives it. It proposes a time-stamped file in the
 * home folder and pre-fills the sign-off from the "report" settings group. After acceptance it
 * stores the sign-off, builds the report from the codes, records, line and live values, writes the
 * PDF and reports the outcome through Prompts. "Сохранить" is enabled only while the file field
 * holds non-blank text.
 */
#include "ReportDialog.h"

#include "dialogs/DesignFont.h"
#include "dialogs/Prompts.h"
#include "model/changes/CommissioningReport.h"
#include "model/line/ParamExchange.h"
#include "model/base/SettingsStore.h"
#include "report/ReportPdf.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

ReportDialog::ReportDialog(Prompts& prompts, const QString& proposed_file, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
    setWindowTitle(QStringLiteral("Отчёт о настройке"));
    setFont(design_font(8.25));

    auto* about = new QLabel(
        QStringLiteral("Отчёт в PDF для заказчика: линия и адрес ПЧ, дата и время, параметры, "
                       "отличающиеся от заводских, текущие значения и места для подписей."),
        this);
    about->setWordWrap(true);

    customer_edit = new QLineEdit(this);
    site_edit = new QLineEdit(this);
    engineer_edit = new QLineEdit(this);
    notes_edit = new QPlainTextEdit(this);
    // Tab moves focus instead of typing a tab, so keyboard users can leave the notes field.
    notes_edit->setTabChangesFocus(true);
    notes_edit->setFixedHeight(design_size(0, 60).height());
    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Заказчик:"), customer_edit);
    fields->addRow(QStringLiteral("Объект:"), site_edit);
    fields->addRow(QStringLiteral("Инженер:"), engineer_edit);
    fields->addRow(QStringLiteral("Примечания:"), notes_edit);

    file_edit = new QLineEdit(proposed_file, this);
    browse_button = new QPushButton(QStringLiteral("Обзор…"), this);
    auto* file_row = new QHBoxLayout;
    file_row->addWidget(file_edit, 1);
    file_row->addWidget(browse_button);
    fields->addRow(QStringLiteral("Файл:"), file_row);

    whole_set_box = new QCheckBox(QStringLiteral("Добавить все параметры"), this);

    auto* buttons = new QDialogButtonBox(this);
    save_button = buttons->addButton(QStringLiteral("Сохранить"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(about);
    layout->addLayout(fields);
    layout->addWidget(whole_set_box);
    layout->addStretch();
    layout->addWidget(buttons);
    resize(design_size(460, 290));
    setMinimumWidth(design_size(320, 0).width());

    connect(browse_button, &QPushButton::clicked, this, &ReportDialog::browse);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Whitespace alone counts as no file. The lambda runs once at once, so the initial state
    // matches the proposed file.
    const auto enable = [this] { save_button->setEnabled(!file_edit->text().trimmed().isEmpty()); };
    connect(file_edit, &QLineEdit::textChanged, this, enable);
    enable();
}

void ReportDialog::browse() {
    // The current text is offered as the starting name. A cancelled chooser returns an empty name,
    // and the field is left as it was.
    const QString name =
        prompts_.save_file_name(QStringLiteral("PDF|*.pdf"), file_edit->text().trimmed());
    if (!name.isEmpty())
        file_edit->setText(name);
}

QString ReportDialog::file() const {
    const QString name = file_edit->text().trimmed();
    // Only a missing extension is completed. "отчёт" becomes "отчёт.pdf", while "отчёт.PDF" or
    // "отчёт.txt" stay unchanged.
    return QFileInfo(name).suffix().isEmpty() ? name + QStringLiteral(".pdf") : name;
}

bool ReportDialog::whole_set() const {
    return whole_set_box->isChecked();
}

ReportSignOff ReportDialog::sign_off() const {
    // Every field is trimmed, so stray spaces never reach the report or the settings.
    return {customer_edit->text().trimmed(), site_edit->text().trimmed(),
            engineer_edit->text().trimmed(), notes_edit->toPlainText().trimmed()};
}

void ReportDialog::set_sign_off(const ReportSignOff& sign_off) {
    customer_edit->setText(sign_off.customer);
    site_edit->setText(sign_off.site);
    engineer_edit->setText(sign_off.engineer);
    notes_edit->setPlainText(sign_off.notes);
}

namespace {

// Settings group under which the four sign-off fields are kept.
const QString settings_name = QStringLiteral("report");

ReportSignOff remembered_sign_off(const SettingsStore& settings) {
    const auto text = [&](const char* key) {
        return settings.value(settings_name, QString::fromLatin1(key)).toString();
    };
    return {text("customer"), text("site"), text("engineer"), text("notes")};
}

void remember_sign_off(SettingsStore& settings, const ReportSignOff& sign_off) {
    // All four keys are overwritten, empty ones included, so a field cleared in the dialog is
    // offered empty next time.
    settings.set_value(settings_name, QStringLiteral("customer"), sign_off.customer);
    settings.set_value(settings_name, QStringLiteral("site"), sign_off.site);
    settings.set_value(settings_name, QStringLiteral("engineer"), sign_off.engineer);
    settings.set_value(settings_name, QStringLiteral("notes"), sign_off.notes);
}

} // namespace

void ReportDialog::save_report(Prompts& prompts, SettingsStore& settings, QWidget* parent,
                               const CodeList& codes, const OrderedMap<ParamRecord>& records,
                               const LineSettings& line, const std::optional<LiveValues>& live) {
    // The minute-level timestamp makes the name change each minute. Two reports within one minute
    // are offered the same file.
    const QString proposed =
        QStringLiteral("QMR_отчёт_%1.pdf")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm")));
    ReportDialog dialog(prompts, QDir::home().filePath(proposed), parent);
    dialog.set_sign_off(remembered_sign_off(settings));
    // On cancel nothing is printed and the remembered sign-off stays as it was.
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The sign-off is stored right after acceptance, before the PDF is written, so it is kept even
    // if writing fails.
    remember_sign_off(settings, dialog.sign_off());
    CommissioningReport report =
        make_commissioning_report(codes, records, line_in_use_text(line), line.unit,
                                  QDateTime::currentDateTime(), live, dialog.whole_set());
    report.sign_off = dialog.sign_off();
    const ReportPdf pdf(std::move(report));
    // An empty error string means success; the success message shows the path written.
    const QString error = pdf.save(dialog.file());
    if (!error.isEmpty())
        prompts.message(QStringLiteral("Ошибка записи файла"), error);
    else
        prompts.message(QStringLiteral("Отчёт о настройке сохранён"), dialog.file());
}
