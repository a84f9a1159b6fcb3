#pragma once

#include "app/ParamTableModel.h"
#include "model/changes/QMR_data.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class ParamGrid;

// The engineer's edits in the grid's edit column. An edit is checked right after its editor
// has closed, never inside the grid's commit (a box must not open there), and kept by code
// while a whole-set exchange has the records; every action checks a waiting one first. A value
// out of its record's limits is refused, and the typed text comes back into the cell.
class GridEdits : public QObject {
    Q_OBJECT
public:
    using Say = std::function<void(const QString& text, const QString& detail)>;

    // `busy` tells when a whole-set exchange has the records.
    GridEdits(QMR_data& inverter, ParamTableModel& model, ParamGrid* grid, Say say,
              std::function<bool()> busy);

    // What the grid's editor hands over as the user leaves the cell: checked once the editor
    // has closed.
    void take(int row, int column, const QString& text);
    // Checks and stores the edit left in the grid, if one is waiting and nothing has the
    // records.
    void commit_pending();
    // The edit waiting is dropped unchecked: the grid is going away or being reset.
    void drop_pending() { pending_.reset(); }
    // From here on edits are dropped unchecked: the window is going.
    void close();

    // Checks the text typed into a row against its record and stores it.
    void check(int row, int column, const QString& proposed);
    // The row shows its stored value again, and every limit shows what followed it.
    void settle(int row, int column);

private:
    struct Pending {
        QString code;
        int column = 0;
        QString text;
    };
    QMR_data& inverter_;
    ParamTableModel& model_;
    ParamGrid* grid_;
    Say say_;
    std::function<bool()> busy_;
    std::optional<Pending> pending_;
    bool closed_ = false;
};
