/*
 * Builds the series picker on a fixed-size page in design coordinates, centred in the dialog.
 * rb_QMR is created here and always stays the first entry. set_series deletes and rebuilds the
 * entries after it, disables failed files and lists their first errors. When the dialog finishes,
 * done_choosing copies the checked, enabled button's "series" property into select_dev, which
 * return_name_dev reports. showEvent re-centres the dialog on the screen each time the program
 * shows it.
 */
#include "dialogs/Select_device.h"

#include "dialogs/DesignFont.h"
#include "dialogs/DialogImages.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

namespace {

const QString qmr_name = QStringLiteral("QMR");

} // namespace

Select_device::Select_device(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      select_dev(qmr_name) {
    setWindowTitle(QStringLiteral("Выбор устройства"));
    setFont(design_font(8.25));
    setAutoFillBackground(true);
    QPalette white_palette = palette();
    white_palette.setColor(QPalette::Window, Qt::white);
    setPalette(white_palette);

    // The group's orange and its bold 10 pt font are its content's too. A style sheet on the
    // group stops palette and font from passing down, so the content gets them itself.
    // The design's controls keep their places on a page of the design size; a larger dialog
    // keeps the page in its middle.
    auto* page = new QWidget(this);
    page->setFixedSize(design_size(578, 479));
    // A single-cell grid with AlignCenter keeps the fixed page in the middle when the dialog
    // grows.
    auto* centre = new QGridLayout(this);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(page, 0, 0, Qt::AlignCenter);
    resize(page->size());

    groupBox1 = new QGroupBox(QStringLiteral("Выбор устройства"), page);
    groupBox1->setObjectName(QStringLiteral("groupBox1"));
    groupBox1->setGeometry(design_rect(35, 61, 164, 334));
    const QFont group_font = design_font(10, true);
    QPalette group_palette = palette();
    // All three text roles are set, so radio labels, button captions and text draw orange alike.
    for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        group_palette.setColor(role, QColor(255, 128, 0));
    groupBox1->setFont(group_font);
    // A single thin frame with the caption on its top line, on white.
    const int caption_middle = QFontMetrics(group_font).height() / 2;
    groupBox1->setStyleSheet(
        QStringLiteral("QGroupBox#groupBox1 { background-color: white; color: rgb(255, 128, 0);"
                       " border: 1px solid rgb(160, 160, 160); margin-top: %1px; }"
                       "QGroupBox#groupBox1::title { subcontrol-origin: margin;"
                       " subcontrol-position: top left; left: 6px; padding: 0px 2px;"
                       " background-color: white; }")
            .arg(caption_middle));

    rb_QMR = new QRadioButton(qmr_name, groupBox1);
    rb_QMR->setObjectName(QStringLiteral("rb_QMR"));
    rb_QMR->setFont(group_font);
    rb_QMR->setPalette(group_palette);
    rb_QMR->move(design_point(20, 33));
    rb_QMR->adjustSize();
    rb_QMR->setChecked(true);
    // A lone radio button would uncheck on a click; in an exclusive group it stays selected.
    group_ = new QButtonGroup(this);
    group_->addButton(rb_QMR);
    // The property holds the bare name, without " (свой файл)"; done_choosing and set_series match
    // on it.
    rb_QMR->setProperty("series", qmr_name);
    buttons_ << rb_QMR;

    button1 = new QPushButton(QStringLiteral("Подтвердить"), groupBox1);
    button1->setObjectName(QStringLiteral("button1"));
    button1->setFont(group_font);
    button1->setPalette(group_palette);
    button1->setGeometry(design_rect(15, 290, 137, 29));
    connect(button1, &QPushButton::clicked, this, &Select_device::button1_Click);

    pb_QMR = new QLabel(page);
    pb_QMR->setObjectName(QStringLiteral("pb_QMR"));
    pb_QMR->setGeometry(design_rect(261, 129, 255, 196));
    pb_QMR->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pb_QMR->setPixmap(qmr_device_picture());
    pb_QMR->setFocusPolicy(Qt::NoFocus);

    errors_label = new QLabel(page);
    errors_label->setObjectName(QStringLiteral("errors_label"));
    errors_label->setGeometry(design_rect(35, 400, 510, 70));
    errors_label->setWordWrap(true);
    errors_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    errors_label->setTextFormat(Qt::PlainText);
    errors_label->hide();

    setTabOrder(rb_QMR, button1);
    // Closing the dialog takes the selected series as confirming does.
    connect(this, &QDialog::finished, this, &Select_device::done_choosing);
}

void Select_device::set_series(const QList<SeriesCatalog::Entry>& entries, const QString& current) {
    // mid(1) skips rb_QMR; each other button leaves the group before it is deleted.
    for (QRadioButton* button : buttons_.mid(1)) {
        group_->removeButton(button);
        delete button;
    }
    buttons_ = {rb_QMR};
    QStringList errors;
    int row = 1;
    for (const SeriesCatalog::Entry& e : entries) {
        const QString own = e.users ? QStringLiteral(" (свой файл)") : QString();
        // A loaded entry named QMR, in any letter case, relabels rb_QMR instead of adding a row; a
        // failed QMR entry still gets a disabled row of its own.
        if (e.series && e.name.compare(qmr_name, Qt::CaseInsensitive) == 0) {
            rb_QMR->setText(qmr_name + own);
            rb_QMR->adjustSize();
            rb_QMR->setToolTip(e.series->title + u'\n' + e.file);
            continue;
        }
        auto* button = new QRadioButton(e.name + own, groupBox1);
        button->setFont(rb_QMR->font());
        button->setPalette(rb_QMR->palette());
        // Rows sit 26 design units apart below QMR: row 1 at y 59, row 2 at 85. Rows are counted
        // for failed entries too.
        button->move(design_point(20, 33 + 26 * row++));
        button->adjustSize();
        button->setProperty("series", e.name);
        if (e.series) {
            button->setToolTip(e.series->title + u'\n' + e.file);
            group_->addButton(button);
        } else {
            button->setEnabled(false);
            QPalette grey = button->palette();
            for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
                grey.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
            button->setPalette(grey);
            button->setText(e.name + QStringLiteral(" (ошибка)"));
            button->adjustSize();
            button->setToolTip(e.errors.join(u'\n'));
            // Only each file's first error reaches the label; the tooltip carries them all.
            errors << e.errors.value(0);
        }
        button->show();
        buttons_ << button;
    }
    errors_label->setText(errors.isEmpty()
                              ? QString()
                              : QStringLiteral("Не загружены:\n") + errors.join(u'\n'));
    errors_label->setVisible(!errors.isEmpty());
    // The selection falls back to QMR before the search, so a `current` that is absent or failed
    // leaves QMR chosen. If names repeat, the last matching button wins.
    select_dev = qmr_name;
    rb_QMR->setChecked(true);
    for (QRadioButton* button : buttons_)
        if (button->isEnabled() &&
            button->property("series").toString().compare(current, Qt::CaseInsensitive) == 0) {
            button->setChecked(true);
            select_dev = button->property("series").toString();
        }
    // Tabbing from the last series reaches the confirm button.
    setTabOrder(buttons_.last(), button1);
}

// Runs on every finish, accept or reject. With no enabled button checked, select_dev keeps its
// previous value.
void Select_device::done_choosing() {
    for (QRadioButton* button : buttons_)
        if (button->isChecked() && button->isEnabled())
            select_dev = button->property("series").toString();
}

QString Select_device::return_name_dev() const {
    return select_dev;
}

void Select_device::button1_Click() {
    accept();
}

void Select_device::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as a restore, so only
    // program-initiated showings re-centre the dialog.
    if (!event->spontaneous())
        center_on_screen(this);
}
