/*
 * Serves the parameter grid straight from records held by reference: each row is one code from
 * `codes_`, and every request looks its record up again, so texts, marks and tooltips follow the
 * records as they are now. `text()` formats a cell, `background()` compares those formatted texts
 * to mark differences, and `tooltip()` explains choices, read-only rows and values beyond their
 * limits. `show_codes()` has to set the rows before the view asks for data; `edit_settled()` and
 * `set_without_drive()` tell the view what to repaint. The two free helpers give a read-only row's
 * reason and a code's row header.
 */
#include "ParamTableModel.h"

#include "model/series/DriveSeries.h"
#include "model/series/OutsideLimits.h"

#include <QBrush>

#include <algorithm>

namespace {

// Shared brushes handed out as background or foreground roles; an empty QVariant leaves the view's
// own colour.
const QBrush differs_from_drive(QColor(135, 206, 250));   // LightSkyBlue
const QBrush differs_from_factory(QColor(255, 182, 193)); // LightPink
const QBrush crossed_limit(QColor(0xC0, 0x00, 0x00));

// The limit column an edited value beyond its limits crosses.
int crossed_column(const OutsideLimit& outside) {
    // `above` picks Upper, otherwise Lower, so that only the crossed limit's cell carries the note
    // and the red text.
    return outside.above ? ParamTableModel::Upper : ParamTableModel::Lower;
}

// What the grid says about a value beyond its limits: the value, the limit and where the limit
// comes from.
QString outside_tooltip(const OutsideLimit& outside, const ParamRecord& rec) {
    // The text covers the edited value and the limit, formatted in the default locale; an empty
    // `ref` adds the note that the series file sets the limit.
    QString text = QStringLiteral("Значение %1.")
                       .arg(outside_limit_text(outside, rec, rec.edited_value, QLocale()));
    if (outside.ref.isEmpty())
        text += QStringLiteral(" Предел задан файлом серии.");
    text += QStringLiteral(" Значение не меняется само: измените его или примите при записи.");
    return text;
}

} // namespace

// Checked in this order: an unverified definition wins over a shared register, and a row with
// neither gets the drive-reported reason.
QString read_only_reason(const ParamDef& def) {
    if (def.unverified)
        return QStringLiteral("Пределы неизвестны — только чтение: значение читается, "
                              "сохраняется в файл и сравнивается, но в ПЧ не записывается.");
    if (!def.shares_register_with.isEmpty())
        return QStringLiteral("Только чтение: это тот же регистр, что у %1; значение меняется "
                              "в строке %1.")
            .arg(def.shares_register_with);
    return QStringLiteral("Только чтение: это значение сообщает ПЧ.");
}

// "P010" has size 4, so the group is 2 characters: "P0" + " - " + "10". A code shorter than 2
// gives group 0, so "7" shows as " - 7".
QString grid_row_header(const QString& code) {
    // The group, then the index: "P0 - 10", "F00 - 10".
    const qsizetype group = std::max<qsizetype>(code.size() - 2, 0);
    return code.left(group) + QStringLiteral(" - ") + code.mid(group);
}

ParamTableModel::ParamTableModel(const OrderedMap<ParamRecord>& records,
                                 const OrderedMap<QString>& descriptions, QObject* parent)
    : QAbstractTableModel(parent), records_(records), descriptions_(descriptions) {}

// A full reset, so views drop every old row; `settled_` is resized to the new rows and cleared so
// no white mark carries over from the earlier list. `data()` and `flags()` use `at()` on both
// maps, which is why each code needs a record and a description.
void ParamTableModel::show_codes(QStringList codes) {
    beginResetModel();
    codes_ = std::move(codes);
    settled_.assign(std::size_t(codes_.size()), false);
    endResetModel();
}

QString ParamTableModel::code_at(int row) const {
    return row >= 0 && row < codes_.size() ? codes_.at(row) : QString();
}

int ParamTableModel::row_of(const QString& code) const {
    return int(codes_.indexOf(code));
}

// Rows outside the list are ignored. Lower and Upper are adjacent in the enum, so the rectangle
// from (0, Lower) to (last, Upper) covers exactly both limit columns of every row; the empty check
// keeps `index(-1, …)` out.
void ParamTableModel::edit_settled(int row) {
    if (row < 0 || row >= codes_.size())
        return;
    settled_[std::size_t(row)] = true;
    emit dataChanged(index(row, Edited), index(row, Edited));
    // A limit may follow the value just stored, in any row.
    if (!codes_.isEmpty())
        emit dataChanged(index(0, Lower), index(int(codes_.size()) - 1, Upper));
}

// Resets only on a real change, since the Device column's text and tooltip change in every row.
void ParamTableModel::set_without_drive(bool without) {
    if (without == without_drive_)
        return;
    beginResetModel();
    without_drive_ = without;
    endResetModel();
}

int ParamTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(codes_.size());
}

int ParamTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Precedence: the limit note on Edited or the crossed limit first, then a read-only row's reason,
// then the description's help, then the meaning of the cell's raw value. Example: an edited value
// above its maximum gives the note on Edited and Upper, while Lower falls through to its own
// meaning.
QVariant ParamTableModel::tooltip(const QString& code, const ParamRecord& rec, int column) const {
    if (!rec.def)
        return {};
    if (column == Edited || column == Lower || column == Upper)
        if (const auto outside = outside_limit(records_, code);
            outside && (column == Edited || column == crossed_column(*outside))) {
            const QString says = outside_tooltip(*outside, rec);
            const QString meaning = rec.def->meaning(column == Edited ? rec.edited_value
                                                                      : outside->limit);
            return meaning.isEmpty() ? says : meaning + u'\n' + says;
        }
    // Device is left out, so a read-only row's drive value still gets its meaning.
    if (rec.kind == KindReadOnly && column != Device) {
        // A row of "-" says why it takes no value.
        const QString why = read_only_reason(*rec.def);
        if (column == Description && !rec.def->help.isEmpty())
            return rec.def->help + u'\n' + why;
        return why;
    }
    if (column == Description)
        return rec.def->help.isEmpty() ? QVariant() : QVariant(rec.def->help);
    // Description has already returned, so the last branch serves Upper.
    const quint16 raw = column == Factory  ? rec.factory_value
                        : column == Device ? rec.device_value
                        : column == Edited ? rec.edited_value
                        : column == Lower  ? rec.min_value
                                           : rec.max_value;
    // Matches the blank Device text `data()` shows without a drive.
    if (without_drive_ && column == Device)
        return {};
    // What the choice's value means, where the series file says: "57600 бит/с".
    const QString meaning = rec.def->meaning(raw);
    return meaning.isEmpty() ? QVariant() : QVariant(meaning);
}

// Device is formatted even on read-only rows, because that is the value the drive reports; the
// other value columns show "-" there.
QString ParamTableModel::text(const QString& code, const ParamRecord& rec, int column) const {
    const QLocale locale;
    const bool read_only = rec.kind == KindReadOnly;
    // Read-only parameters have no factory value, no edit and no limits.
    const auto slot = [&](quint16 raw) {
        return read_only ? QStringLiteral("-") : format_slot(rec, raw, locale);
    };
    switch (column) {
    case Description:
        return descriptions_.at(code);
    case Factory:
        return slot(rec.factory_value);
    case Device:
        return format_slot(rec, rec.device_value, locale);
    case Edited:
        return slot(rec.edited_value);
    case Lower:
        return slot(rec.min_value);
    case Upper:
        return slot(rec.max_value);
    default:
        return {};
    }
}

// Read-only rows get no marks. An edit that matches the drive's text and has been settled is
// painted white; one that has not been settled keeps the view's background.
QVariant ParamTableModel::background(const QString& code, const ParamRecord& rec, int row,
                                     int column) const {
    if (rec.kind == KindReadOnly)
        return {};
    // The marks compare the texts shown, as the engineer sees them.
    if (column == Device && text(code, rec, Device) != text(code, rec, Factory))
        return differs_from_factory;
    if (column == Edited) {
        if (text(code, rec, Edited) != text(code, rec, Device))
            return differs_from_drive;
        if (settled_[std::size_t(row)])
            return QBrush(Qt::white);
    }
    return {};
}

// The record lookups rely on `show_codes()`'s rule that every code shown has a record; Display and
// Edit give the same text, so an editor opens on what is shown.
QVariant ParamTableModel::data(const QModelIndex& index, int role) const {
    // The view asks for many roles per cell; only these five look the record up.
    if (!index.isValid() || index.row() >= codes_.size() ||
        (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::BackgroundRole &&
         role != Qt::ToolTipRole && role != Qt::ForegroundRole))
        return {};
    const QString& code = codes_.at(index.row());
    const ParamRecord& rec = records_.at(code);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        if (without_drive_ && index.column() == Device)
            return QString();
        return text(code, rec, index.column());
    case Qt::BackgroundRole:
        return background(code, rec, index.row(), index.column());
    case Qt::ToolTipRole:
        return tooltip(code, rec, index.column());
    // Only the limit column the edited value crossed gets red text; the other limit keeps the
    // default colour.
    case Qt::ForegroundRole:
        // The limit an edited value has crossed, in red; nothing is clamped.
        if (index.column() == Lower || index.column() == Upper)
            if (const auto outside = outside_limit(records_, code);
                outside && crossed_column(*outside) == index.column())
                return crossed_limit;
        return {};
    default:
        return {};
    }
}

// Vertical sections use `grid_row_header()`; horizontal titles follow the Column enum order, and
// the list is built once.
QVariant ParamTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section >= 0 && section < codes_.size() ? grid_row_header(codes_.at(section))
                                                       : QVariant();
    static const QStringList titles = {
        QStringLiteral("Описание"),      QStringLiteral("Заводские значения"),
        QStringLiteral("Из ПЧ"),         QStringLiteral("Изм. значения"),
        QStringLiteral("Мин. значение"), QStringLiteral("Макс. значение")};
    return section >= 0 && section < titles.size() ? titles.at(section) : QVariant();
}

// Rows outside the list get no flags. Only the Edited cell of a row that is not read-only can be
// edited.
Qt::ItemFlags ParamTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= codes_.size())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == Edited && records_.at(codes_.at(index.row())).kind != KindReadOnly)
        flags |= Qt::ItemIsEditable;
    return flags;
}
