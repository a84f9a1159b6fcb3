#pragma once

#include "model/base/OrderedMap.h"
#include "tables/ParamRecord.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

// The parameter grid's rows: one parameter per row, in the order given, each shown from its
// record as it is now (description, factory, drive and edited value, lower and upper limit).
// Nothing is copied out of the records, so a limit that follows another parameter shows its
// new value as soon as the view repaints, and a limit an edited value has crossed shows in red.
// Edits are not taken here: the grid's delegate hands the typed text to the window, which
// checks it against the record and stores it.
class ParamTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Description, Factory, Device, Edited, Lower, Upper, ColumnCount };

    ParamTableModel(const OrderedMap<ParamRecord>& records, const OrderedMap<QString>& descriptions,
                    QObject* parent = nullptr);

    // Shows these codes in this order; each must have a record and a description.
    void show_codes(QStringList codes);
    // The code shown in `row`; empty outside the rows.
    QString code_at(int row) const;
    // The row showing `code`, -1 where it is not shown.
    int row_of(const QString& code) const;
    // The edit of `row` has been checked and stored: its edited cell shows the record again
    // (white where it matches the drive) and every limit shown follows the records.
    void edit_settled(int row);
    // A configuration file with no drive behind it: "Из ПЧ" stays empty. The records then
    // hold the factory values as drive values, so the edits are marked where they depart
    // from the factory.
    void set_without_drive(bool without);
    bool without_drive() const { return without_drive_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // What a cell's value means (a choice's text), or the row's help on its description; on a
    // value beyond its limits and the limit it crosses, which limit and where it comes from.
    QVariant tooltip(const QString& code, const ParamRecord& rec, int column) const;
    QString text(const QString& code, const ParamRecord& rec, int column) const;
    QVariant background(const QString& code, const ParamRecord& rec, int row, int column) const;

    const OrderedMap<ParamRecord>& records_;
    const OrderedMap<QString>& descriptions_;
    QStringList codes_;
    // Rows whose edit was settled since they were shown: their edited cell is painted white
    // where it matches the drive, instead of keeping the grid's own background.
    std::vector<bool> settled_;
    bool without_drive_ = false;
};

struct ParamDef;

// Why a read-only row takes no value, as its tooltip says: limits unknown, a register shared
// with an earlier row, or a value the drive reports.
QString read_only_reason(const ParamDef& def);

// "P0 - 10" for P010: how the grid's row header shows a code.
QString grid_row_header(const QString& code);
