/*
 * Edits are taken by parameter code and checked later through a queued call, so the grid's commit
 * finishes first. commit_pending finds the code's current row, lets check validate and store the
 * text, then lets settle refresh the row. Any edit waiting while busy is held until a later
 * commit.
 */
#include "GridEdits.h"

#include "app/ParamGrid.h"
#include "model/base/ValueCheck.h"

GridEdits::GridEdits(QMR_data& inverter, ParamTableModel& model, ParamGrid* grid, Say say,
                     std::function<bool()> busy)
    : inverter_(inverter), model_(model), grid_(grid), say_(std::move(say)),
      busy_(std::move(busy)) {}

void GridEdits::take(int row, int column, const QString& text) {
    // Kept by code, in case the grid is refilled meanwhile.
    const QString code = model_.code_at(row);
    if (closed_ || code.isEmpty())
        return;
    pending_ = Pending{code, column, text};
    QMetaObject::invokeMethod(this, &GridEdits::commit_pending, Qt::QueuedConnection);
}

void GridEdits::commit_pending() {
    if (!pending_ || busy_())
        return;
    // The slot is emptied before checking, so an edit taken while the check runs stays for the
    // next commit.
    const Pending edit = *std::exchange(pending_, std::nullopt);
    const int row = model_.row_of(edit.code);
    if (row < 0)
        return; // no longer shown
    check(row, edit.column, edit.text);
    // Settle runs even when the check refused the text, so the row shows its stored value again.
    settle(row, edit.column);
}

void GridEdits::close() {
    closed_ = true;
    pending_.reset();
}

void GridEdits::check(int row, int column, const QString& proposed) {
    const QString code = model_.code_at(row);
    if (column != ParamTableModel::Edited || !inverter_.param_QMR.contains(code))
        return;
    if (proposed == u"-")
        return;
    const ParamRecord& rec = inverter_.return_dict_array(code);
    const CheckedValue checked = check_typed_value(proposed, rec, QLocale());
    switch (checked.verdict) {
    case ValueVerdict::Invalid:
        say_(QStringLiteral("Некорректные данные"), invalid_detail(rec, QLocale()));
        return;
    case ValueVerdict::OutOfRange:
        say_(QStringLiteral("Число вне диапазона"),
             out_of_range_detail(rec, proposed, checked, QLocale()));
        // The typed text comes back into the cell for correction.
        QMetaObject::invokeMethod(
            this,
            [this, code, proposed] {
                // This runs later: the row is looked up by code again, and a code no longer shown
                // gives an invalid index, which edit_again ignores.
                if (!busy_())
                    grid_->edit_again(model_.index(model_.row_of(code), ParamTableModel::Edited),
                                      proposed);
            },
            Qt::QueuedConnection);
        return;
    case ValueVerdict::Accept:
        break;
    }
    // Only an accepted value gets here, and the checked raw value is stored, not the typed text.
    inverter_.write_param_file(code, checked.raw);
}

void GridEdits::settle(int row, int column) {
    const QString code = model_.code_at(row);
    if (column != ParamTableModel::Edited || !inverter_.param_QMR.contains(code))
        return;
    inverter_.change_anothe_param();
    model_.edit_settled(row);
}
