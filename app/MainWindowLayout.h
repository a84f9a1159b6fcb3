#pragma once

#include "dialogs/DesignFont.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>

// The main window's controls in layouts rather than at fixed places: the connection panel on
// the left and the monitor on the right keep the design's sizes, the grid takes whatever the
// window gains or loses. At the design size the controls stand about where the design puts
// them; on a small screen the space above the monitor goes first, then the grid's. Controls
// hidden in one layout of the window keep their room, so nothing moves when it connects.
//
// `Form` holds the controls by the design's names (the window itself, or its form).
namespace main_window_layout {

inline int dx(int design) {
    return design_size(design, 0).width();
}
inline int dy(int design) {
    return design_size(0, design).height();
}

inline void keep_room(QWidget* w) {
    QSizePolicy policy = w->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    w->setSizePolicy(policy);
}

// Width of the panel's lists: the design's 121 px, widened so that a /dev/serial/by-id name
// shows enough of itself (the port list elides the rest in the middle).
constexpr int panel_width = 170;

template <typename Form> QVBoxLayout* panel_column(Form& f) {
    auto* column = new QVBoxLayout;
    column->setSpacing(dy(4));
    column->addSpacing(dy(45 - 36));
    const auto pair = [&](QLabel* label, QWidget* field, int gap_after) {
        if (label != nullptr)
            column->addWidget(label);
        field->setFixedWidth(dx(panel_width));
        column->addWidget(field);
        column->addSpacing(dy(gap_after));
        for (QWidget* w : {static_cast<QWidget*>(label), field})
            if (w != nullptr)
                keep_room(w);
    };
    pair(f.label_param, f.cbParameters, 14);
    pair(f.labelSerial, f.cbPort, 4);
    pair(f.labelBoud, f.cbBoud, 4);
    pair(f.label_Adress, f.idModbus, 4);
    pair(f.label_stop_bits, f.cbStopbit, 4);
    pair(f.label_parity, f.cbParity, 4);
    // "Дополнительно…" under the line's settings it adds to, then the connect button.
    for (QPushButton* button : {f.btnExtras, f.btnConnect}) {
        button->setFixedSize(design_size(121, 23));
        keep_room(button);
        column->addWidget(button);
    }
    column->addSpacing(dy(16));
    column->addWidget(f.name_dev_work, 0, Qt::AlignLeft);
    f.label_line->setFixedWidth(dx(panel_width));
    f.label_line->setMinimumHeight(dy(45));
    column->addWidget(f.label_line);
    column->addStretch(1);
    return column;
}

template <typename Form> QVBoxLayout* grid_column(Form& f) {
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(dx(6));
    const std::pair<QPushButton*, int> sized[] = {{f.download_param, 82},
                                                  {f.bn_wtire_param, 82},
                                                  {f.rst_zavod, 89},
                                                  {f.but_read_csv, 92},
                                                  {f.but_write_config, 89}};
    for (const auto& [button, width] : sized) {
        button->setFixedSize(design_size(width, 64));
        keep_room(button);
        buttons->addWidget(button, 0, Qt::AlignTop);
    }
    buttons->addSpacing(dx(12));
    // The legend wraps before the grid's column loses its buttons.
    auto* legend = new QVBoxLayout;
    legend->setSpacing(dy(6));
    legend->addSpacing(dy(9));
    for (QLabel* label : {f.label1, f.label2}) {
        label->setWordWrap(true);
        label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        legend->addWidget(label, 0, Qt::AlignLeft);
    }
    legend->addStretch(1);
    buttons->addLayout(legend, 1);

    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    column->addLayout(buttons);
    column->addSpacing(dy(5));
    f.filter_row->setFixedHeight(dy(21));
    f.filter_row->setMinimumWidth(f.changed_only_box->geometry().right() + dx(4));
    keep_room(f.filter_row);
    column->addWidget(f.filter_row);
    column->addSpacing(dy(4));
    f.dgRegister->setMinimumSize(design_size(300, 90));
    f.dgRegister->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(f.dgRegister, 1);
    return column;
}

template <typename Form> QVBoxLayout* monitor_column(Form& f) {
    auto* column = new QVBoxLayout;
    column->setSpacing(dy(6));
    // Level with the grid at the design size; the first room to go on a small screen.
    column->addSpacerItem(
        new QSpacerItem(0, dy(111 - 36), QSizePolicy::Minimum, QSizePolicy::Maximum));
    f.gbOnline->setFixedSize(design_size(209, 329));
    f.gb_inv->setFixedSize(design_size(209, 155));
    for (QWidget* w : {static_cast<QWidget*>(f.gbOnline), static_cast<QWidget*>(f.gb_inv)}) {
        keep_room(w);
        column->addWidget(w);
    }
    column->addStretch(1);
    return column;
}

// Lays the form's controls out in `window`, sized at the design size (which the caller may fit
// to the screen).
template <typename Form> void lay_out(QWidget* window, Form& f) {
    auto* root = new QHBoxLayout(window);
    root->setMenuBar(f.menuStrip1);
    root->setContentsMargins(dx(19), dy(36 - 24), dx(1169 - 1144), dy(12));
    root->setSpacing(0);
    root->addLayout(panel_column(f));
    root->addSpacing(dx(200 - 19 - panel_width));
    root->addLayout(grid_column(f), 1);
    root->addSpacing(dx(935 - 929));
    root->addLayout(monitor_column(f));
    window->setMinimumSize(0, 0);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window->resize(design_size(1169, 635));
}

} // namespace main_window_layout
