#include "ReportDialog.h"

#include "dialogs/DesignFont.h"
#include "dialogs/Prompts.h"
#include "model/CommissioningReport.h"
#include "model/ParamExchange.h"
#include "report/ReportPdf.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ReportDialog::ReportDialog(Prompts& prompts, const QString& proposed_file, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
    setWindowTitle(QStringLiteral("Отчёт о настройке"));
    setFont(design_font(8.25));

    auto* about = new QLabel(
        QStringLiteral("Отчёт в PDF для заказчика: линия и адрес ПЧ, дата и время, параметры, "
                       "отличающиеся от заводских, и текущие значения."),
        this);
    about->setWordWrap(true);

    file_edit = new QLineEdit(proposed_file, this);
    browse_button = new QPushButton(QStringLiteral("Обзор…"), this);
    auto* file_row = new QHBoxLayout;
    file_row->addWidget(new QLabel(QStringLiteral("Файл:"), this));
    file_row->addWidget(file_edit, 1);
    file_row->addWidget(browse_button);

    whole_set_box = new QCheckBox(QStringLiteral("Добавить все параметры"), this);

    auto* buttons = new QDialogButtonBox(this);
    save_button = buttons->addButton(QStringLiteral("Сохранить"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(about);
    layout->addLayout(file_row);
    layout->addWidget(whole_set_box);
    layout->addStretch();
    layout->addWidget(buttons);
    resize(design_size(460, 150));
    setMinimumWidth(design_size(320, 0).width());

    connect(browse_button, &QPushButton::clicked, this, &ReportDialog::browse);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    const auto enable = [this] { save_button->setEnabled(!file_edit->text().trimmed().isEmpty()); };
    connect(file_edit, &QLineEdit::textChanged, this, enable);
    enable();
}

void ReportDialog::browse() {
    const QString name =
        prompts_.save_file_name(QStringLiteral("PDF|*.pdf"), file_edit->text().trimmed());
    if (!name.isEmpty())
        file_edit->setText(name);
}

QString ReportDialog::file() const {
    const QString name = file_edit->text().trimmed();
    return QFileInfo(name).suffix().isEmpty() ? name + QStringLiteral(".pdf") : name;
}

bool ReportDialog::whole_set() const {
    return whole_set_box->isChecked();
}

void ReportDialog::save_report(Prompts& prompts, QWidget* parent, const CodeList& codes,
                               const OrderedMap<ParamRecord>& records, const LineSettings& line,
                               const std::optional<LiveValues>& live) {
    const QString proposed =
        QStringLiteral("QMR_отчёт_%1.pdf")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm")));
    ReportDialog dialog(prompts, QDir::home().filePath(proposed), parent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const ReportPdf pdf(make_commissioning_report(codes, records, line_in_use_text(line), line.unit,
                                                  QDateTime::currentDateTime(), live,
                                                  dialog.whole_set()));
    const QString error = pdf.save(dialog.file());
    if (!error.isEmpty())
        prompts.message(QStringLiteral("Ошибка записи файла"), error);
    else
        prompts.message(QStringLiteral("Отчёт о настройке сохранён"), dialog.file());
}
