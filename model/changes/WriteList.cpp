/*
 * Turns a WriteStep into the rows of the list shown before a write, and those rows into plain text
 * lines. Each planned write becomes one row, with the drive's value and the new value formatted in
 * the Russian locale. When the step carries an address clash, the row of the address code is
 * marked held and the predicted unit falls back to the current one. line_after therefore announces
 * only a move the write will really make.
 */
#include "WriteList.h"

#include "model/line/LineMove.h"
#include "model/line/ParamSet.h"
#include "model/line/SeriesLine.h"

#include <QLocale>

namespace {

// The interface's language, whatever the system's: values read as on the drive's keypad.
const QLocale russian(QLocale::Russian, QLocale::Russia);

const QString comm_note = QStringLiteral("связь: записывается последним");

} // namespace

WriteList write_list(const WriteStep& step, const ParamRecords& records) {
    WriteList list;
    LineSettings after = step.after;
    const QString& address_code = series_or_qmr(records).comm.address_code;
    for (const PlannedWrite& w : step.plan) {
        const ParamRecord& rec = records.at(w.code);
        WriteListRow row{w.code,
                         description_of(rec),
                         value_with_meaning(rec, w.drive_value, russian),
                         value_with_meaning(rec, w.new_value, russian),
                         w.comm,
                         false,
                         w.comm ? comm_note : QString()};
        if (step.address_taken && w.code == address_code) {
            row.held = true;
            row.note = QStringLiteral("не записывается: адрес %1 занят").arg(step.address_taken);
            // Example: the plan sets the address to 5 while 5 already answers, so after.unit
            // returns to step.line.unit and no new address is announced.
            after.unit = step.line.unit;
        }
        list.rows.push_back(std::move(row));
    }
    // Unlike moves_line in WriteChanges::plan, the unit counts here, so a new address alone is
    // announced.
    if (after.baud != step.line.baud || after.parity != step.line.parity ||
        after.stop_bits != step.line.stop_bits || after.unit != step.line.unit)
        list.line_after =
            QStringLiteral("После записи ПЧ будет отвечать на %1.").arg(settings_text(after));
    return list;
}

QStringList write_list_lines(const WriteList& list) {
    QStringList lines;
    for (const WriteListRow& row : list.rows) {
        QString line =
            QStringLiteral("%1 %2: %3 → %4").arg(row.code, row.description, row.now, row.next);
        // Rows with no note get no brackets.
        if (!row.note.isEmpty())
            line += QStringLiteral(" [%1]").arg(row.note);
        lines << line;
    }
    if (!list.line_after.isEmpty())
        lines << list.line_after;
    return lines;
}
