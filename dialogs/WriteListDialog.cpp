/*
 * Lays out the write confirmation. It shows bold text, an optional detail, a read-only five-column
 * table of the WriteList rows, optional lines for line_after and for out-of-limit values, and a
 * row of the caller's buttons. Each button stores its index in pressed_ and accepts. ask() resets
 * pressed_, runs exec, and maps "no press" to the last index. The constructor sizes the window
 * from the columns' content widths and up to 16 rows, within 90% of the screen.
 */
#include "WriteListDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The communication settings stand apart from the rest; a value held back reads as such.
const QColor comm_background(0xFF, 0xF2, 0xCC);
const QColor held_text(0x80, 0x80, 0x80);

} // namespace

WriteListDialog::WriteListDialog(const QString& text, const QString& detail, const WriteList& list,
                                 const QStringList& button_texts, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Запись в ПЧ"));
    text_label = new QLabel(text, this);
    text_label->setWordWrap(true);
    QFont bold = text_label->font();
    bold.setBold(true);
    text_label->setFont(bold);
    detail_label = new QLabel(detail, this);
    detail_label->setWordWrap(true);
    detail_label->setVisible(!detail.isEmpty());

    table = new QTableWidget(int(list.rows.size()), 5, this);
    table->setHorizontalHeaderLabels({QStringLiteral("Код"), QStringLiteral("Описание"),
                                      QStringLiteral("В ПЧ"), QStringLiteral("Будет записано"),
                                      QStringLiteral("Примечание")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setWordWrap(false);
    for (int r = 0; r < int(list.rows.size()); ++r) {
        const WriteListRow& row = list.rows[std::size_t(r)];
        const QString cells[] = {row.code, row.description, row.now, row.next, row.note};
        for (int c = 0; c < 5; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // Communication rows get the tinted background in every cell.
            if (row.comm)
                item->setBackground(comm_background);
            // A held row is grey throughout, with only column 3 ("Будет записано") struck through:
            // that value will not be sent.
            if (row.held) {
                item->setForeground(held_text);
                QFont struck = item->font();
                struck.setStrikeOut(c == 3);
                item->setFont(struck);
            }
            table->setItem(r, c, item);
        }
    }
    QHeaderView* header = table->horizontalHeader();
    table->resizeColumnsToContents();
    // The description width is read before Stretch mode is set, since a stretched column no longer
    // reflects its content.
    const int description_width = table->columnWidth(1);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setMinimumSectionSize(40);

    after_label = new QLabel(list.line_after, this);
    after_label->setWordWrap(true);
    after_label->setVisible(!list.line_after.isEmpty());

    outside_label = new QLabel(list.outside.join(u'\n'), this);
    outside_label->setWordWrap(true);
    outside_label->setStyleSheet(QStringLiteral("color: #C00000;"));
    outside_label->setVisible(!list.outside.isEmpty());

    auto* row = new QHBoxLayout;
    row->addStretch();
    for (qsizetype i = 0; i < button_texts.size(); ++i) {
        auto* button = new QPushButton(button_texts[i], this);
        const int index = int(i);
        // index is captured by value, so each button reports its own position in button_texts.
        connect(button, &QPushButton::clicked, this, [this, index] {
            pressed_ = index;
            accept();
        });
        row->addWidget(button);
        buttons << button;
    }
    if (!buttons.isEmpty()) {
        // The first button is default and focused, so Enter presses it.
        buttons.first()->setDefault(true);
        buttons.first()->setFocus();
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_label);
    layout->addWidget(detail_label);
    layout->addWidget(table, 1);
    layout->addWidget(after_label);
    layout->addWidget(outside_label);
    layout->addLayout(row);

    // Every column in view where the screen allows; a long list scrolls.
    int width = 0;
    for (int c = 0; c < 5; ++c)
        width += c == 1 ? std::max(description_width, 200) : table->columnWidth(c);
    const QScreen* screen = parent ? parent->screen() : QApplication::primaryScreen();
    // Allows 90% of the screen's available area, or 1200 × 700 when there is no screen.
    const QSize room = screen ? screen->availableGeometry().size() * 9 / 10 : QSize(1200, 700);
    const int rows_height =
        table->horizontalHeader()->sizeHint().height() +
        std::min(int(list.rows.size()), 16) * table->verticalHeader()->defaultSectionSize() + 4;
    // Swapping the table's own size hint for rows_height keeps every other widget at its natural
    // height.
    resize(std::min(width + 60, room.width()),
           std::min(sizeHint().height() - table->sizeHint().height() + rows_height + 24,
                    room.height()));
}

int WriteListDialog::ask() {
    // The reset keeps a press from an earlier ask from carrying over to this one.
    pressed_ = -1;
    exec();
    // Escape or closing: the last button, the one that changes nothing.
    return pressed_ < 0 ? int(buttons.size()) - 1 : pressed_;
}
