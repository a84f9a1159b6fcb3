#pragma once

// The main window under test: started without boxes to click, and its parameter grid read
// by the parameter's code.
#include "app/Start_window.h"
#include "dialogs/Select_device.h"
#include "model/changes/WriteList.h"

#include <QAbstractItemModel>
#include <QBrush>
#include <QColor>
#include <QStringList>
#include <QTableView>
#include <QTimer>
#include <QtTest>

// Waits until every job the window posted has come back (a whole read on a slow line takes a
// while on a loaded machine).
inline void settle(const Start_window& w) {
    QTRY_VERIFY_WITH_TIMEOUT(!w.line_busy(), 60000);
}

// Closes the device selection dialog as soon as it runs its modal loop.
inline void confirm_device_dialog_soon(Start_window& w) {
    QTimer::singleShot(0, w.form_div, [&w] { w.form_div->button1_Click(); });
}

// The window's messages are kept in `messages` instead of shown, their details in `details`
// when given.
inline void capture_messages(Start_window& w, QStringList& messages,
                             QStringList* details = nullptr) {
    w.prompts.message = [&messages, details](const QString& text, const QString& detail) {
        messages << text;
        if (details)
            *details << detail;
    };
}

// The list before a write answered with its first button ("Записать"); the lists shown are kept
// in `shown` when given.
inline void answer_write_lists(Start_window& w, std::vector<WriteList>* shown = nullptr) {
    w.prompts.write_list = [shown](const QString&, const QString&, const WriteList& list,
                                   const QStringList&) {
        if (shown)
            shown->push_back(list);
        return 0;
    };
}

// The codes of a list before a write, in its order.
inline QStringList codes_of(const WriteList& list) {
    QStringList codes;
    for (const WriteListRow& row : list.rows)
        codes << row.code;
    return codes;
}

// The grid's row of the parameter `code`, by the row's header ("P0 - 17" is P017); -1 if none.
inline int row_of(const QTableView* grid, const QString& code) {
    const QString header = code.left(code.size() - 2) + " - " + code.right(2);
    const QAbstractItemModel* rows = grid->model();
    for (int r = 0; r < rows->rowCount(); ++r)
        if (rows->headerData(r, Qt::Vertical).toString() == header)
            return r;
    return -1;
}

// The cell's own background; an invalid colour where it keeps the grid's default.
inline QColor background_at(const QTableView* grid, int row, int column) {
    const QBrush brush = grid->model()->index(row, column).data(Qt::BackgroundRole).value<QBrush>();
    return brush.style() == Qt::NoBrush ? QColor() : brush.color();
}
