/*
 * Edits two line timings in spin boxes. The constructor seeds the boxes from the caller's current
 * values, and the caller reads response_timeout_ms() and frame_gap_ms() after exec returns.
 * Nothing is kept outside the widgets, so the getters report what the boxes show, whether the
 * dialog was accepted or not.
 */
#include "LineExtrasDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

LineExtrasDialog::LineExtrasDialog(int response_timeout_ms, int frame_gap_ms, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Дополнительно"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    timeout_ = new QSpinBox(this);
    // The range is set before setValue, so an out-of-range value is clamped to it: 40 becomes 50.
    // In the other order, QSpinBox's default 0–99 range would clamp 500 to 99.
    timeout_->setRange(50, 30000);
    timeout_->setSingleStep(100);
    timeout_->setSuffix(QStringLiteral(" мс"));
    timeout_->setValue(response_timeout_ms);
    form->addRow(QStringLiteral("Тайм-аут ответа:"), timeout_);
    frame_gap_ = new QSpinBox(this);
    // A gap of 0 ms adds no pause; the step stays the default 1 ms.
    frame_gap_->setRange(0, 1000);
    frame_gap_->setSuffix(QStringLiteral(" мс"));
    frame_gap_->setValue(frame_gap_ms);
    form->addRow(QStringLiteral("Пауза между кадрами:"), frame_gap_);

    auto* hint = new QLabel(
        QStringLiteral("Увеличьте тайм-аут для шлюзов и медленных преобразователей; пауза "
                       "между кадрами добавляется перед каждым запросом."),
        this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("ОК"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    layout->addWidget(buttons);
    // No further validation is needed, since both boxes already bound their values.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

int LineExtrasDialog::response_timeout_ms() const {
    return timeout_->value();
}

int LineExtrasDialog::frame_gap_ms() const {
    return frame_gap_->value();
}
