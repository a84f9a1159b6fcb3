/*
 * Shows a message above a read-only field holding a path, with Copy and Close buttons. Copy puts
 * the field's text on the clipboard and relabels itself; Close rejects the dialog. The widgets are
 * public members so callers can reach them.
 */
#include "PathBox.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

PathBox::PathBox(const QString& text, const QString& path, QWidget* parent) : QDialog(parent) {
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    path_field = new QLineEdit(path, this);
    path_field->setReadOnly(true);
    // Starts the view at the beginning of the path, so a long path shows its root rather than its
    // tail.
    path_field->setCursorPosition(0);
    // The whole path in view, as far as the screen allows.
    path_field->setMinimumWidth(
        std::min(path_field->fontMetrics().horizontalAdvance(path) + 24, 900));
    auto* buttons = new QDialogButtonBox(this);
    copy_button =
        buttons->addButton(QStringLiteral("Копировать путь"), QDialogButtonBox::ActionRole);
    close_button = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    // Enter closes the box rather than copying.
    close_button->setDefault(true);
    connect(copy_button, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(path_field->text());
        // The new label stays for the life of the dialog, confirming the copy on later clicks too.
        copy_button->setText(QStringLiteral("Путь скопирован"));
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(path_field);
    layout->addWidget(buttons);
}
