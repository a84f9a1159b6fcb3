/*
 * Fills a combo box with port names, then the recent gateways, then a final "Сетевой шлюз…" item
 * that opens a gateway prompt. available_ports() gathers the names, and describe() gives each item
 * a description under a separate role; PortDelegate appends it in the open list only, while
 * paintEvent draws the closed box with the current name elided. set_ports puts the gateway item
 * last and select_port inserts before it. on_activated handles that item, and last_port_index_
 * lets a cancelled prompt fall back to the port chosen before.
 */
#include "PortList.h"

#include "dialogs/GatewayDialog.h"
#include "modbus/PortAddress.h"
#include "model/line/RecentGateways.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QSerialPortInfo>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>

namespace {

// Custom role for describe()'s text, kept apart from the display text so that an item's text stays
// the bare port name the line is opened with.
constexpr int description_role = Qt::UserRole + 1;
const QString by_id_folder = QStringLiteral("/dev/serial/by-id");

// The open list shows each port with what is known about it; the closed box only the name.
class PortDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Only the popup's item view uses this delegate, so the description shows there; the closed
    // box is painted by paintEvent from currentText alone.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString description = index.data(description_role).toString();
        if (!description.isEmpty())
            option->text += QStringLiteral("  —  ") + description;
    }
};

// The by-id links of the machine, by the device each one names.
QList<QFileInfo> by_id_links() {
    // QDir::System is included so that the links, which point at device nodes rather than regular
    // files, are listed; a missing folder gives an empty list.
    return QDir(by_id_folder)
        .entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

PortList::PortList(QWidget* parent) : QComboBox(parent) {
    setItemDelegate(new PortDelegate(this));
    view()->setTextElideMode(Qt::ElideMiddle);
    // The tooltip follows the current text, so a name elided in the closed box can still be read
    // whole.
    connect(this, &QComboBox::currentTextChanged, this, &QWidget::setToolTip);
    // Default prompt: a modal GatewayDialog on the top-level window. Anything but acceptance gives
    // nullopt.
    ask_gateway = [this](const QStringList& recent) -> std::optional<QString> {
        GatewayDialog dialog(recent, window());
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.port();
    };
    connect(this, &QComboBox::activated, this, &PortList::on_activated);
    // Records only real port indexes; the gateway item (count() - 1) and -1 are skipped.
    // on_activated falls back to this index when the gateway prompt is cancelled.
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < count() - 1)
            last_port_index_ = index;
    });
}

QString PortList::gateway_item_text() {
    return QStringLiteral("Сетевой шлюз…");
}

void PortList::showPopup() {
    // Runs first so the owner can refill the items before their width is measured below.
    before_opening();
    // Wide enough for the descriptions, which the closed box has no room for, within the screen.
    int widest = std::max(width(), view()->sizeHintForColumn(0) + 24);
    // Clamped to the screen. For example, a 200 px box whose widest item needs 600 + 24 px gets
    // 624, cut to 500 on a 500 px wide screen.
    if (const QScreen* s = screen())
        widest = std::min(widest, s->availableGeometry().width());
    view()->setMinimumWidth(widest);
    QComboBox::showPopup();
}

QStringList PortList::available_ports() {
    QStringList ports;
    // Entries are split by the platform's path-list separator; empty pieces are dropped, so an
    // unset variable adds nothing.
    for (const QString& path : qEnvironmentVariable("QMR_EXTRA_PORTS").split(QDir::listSeparator()))
        if (!path.isEmpty())
            ports << path;
    const QList<QFileInfo> links = by_id_links();
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        // On Windows only the short name is offered, and no by-id names.
        ports << info.portName();
#else
        ports << info.systemLocation();
        // Each by-id link that resolves to this device follows it. The links are read once, before
        // the loop.
        for (const QFileInfo& link : links)
            if (link.canonicalFilePath() == info.systemLocation())
                ports << link.absoluteFilePath();
#endif
    }
    return ports;
}

QString PortList::describe(const QString& port) {
    if (is_network_port(port))
        return QStringLiteral("сетевой шлюз");
    // A by-id name is described by the device it currently resolves to.
    if (port.startsWith(by_id_folder + u'/'))
        return QStringLiteral("постоянное имя для %1").arg(QFileInfo(port).canonicalFilePath());
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        // Matches either the full system location or the short name, so both forms from
        // available_ports() find their port.
        if (info.systemLocation() != port && info.portName() != port)
            continue;
        QStringList known;
        if (!info.description().isEmpty())
            known << info.description();
        // The manufacturer is skipped when the description already contains it, so the same name
        // does not appear twice.
        if (!info.manufacturer().isEmpty() && !info.description().contains(info.manufacturer()))
            known << info.manufacturer();
        if (!info.serialNumber().isEmpty())
            known << QStringLiteral("№ ") + info.serialNumber();
        // The known parts are joined with " · ", which gives an empty string when the adapter
        // reports none. A port not among the current serial ports gets nothing either.
        return known.join(QStringLiteral(" · "));
    }
    return {};
}

void PortList::set_ports(const QStringList& ports) {
    // The previous text is kept only when a real port was selected, not the gateway item or
    // nothing.
    const QString selected =
        currentIndex() >= 0 && currentIndex() < count() - 1 ? currentText() : QString();
    // Signals are blocked while refilling, so the index handler does not run; last_port_index_ is
    // therefore set directly at the end.
    const QSignalBlocker quiet(this);
    clear();
    QStringList all = ports;
    // Recent gateways are appended only when `ports` does not already hold them, so no name
    // appears twice.
    for (const QString& gateway : recent_gateways())
        if (!all.contains(gateway))
            all << gateway;
    for (const QString& port : all) {
        addItem(port);
        setItemData(count() - 1, describe(port), description_role);
        setItemData(count() - 1, describe(port), Qt::ToolTipRole);
    }
    addItem(gateway_item_text());
    const int keep = selected.isEmpty() ? -1 : findText(selected);
    // The previous port is restored if it is still listed, otherwise the first item is selected.
    // When only the gateway item exists (count() == 1), nothing is selected (-1).
    setCurrentIndex(keep >= 0 ? keep : (count() > 1 ? 0 : -1));
    last_port_index_ = currentIndex();
}

void PortList::select_port(const QString& port) {
    int index = findText(port);
    if (index < 0) {
        index = count() - 1; // before "Сетевой шлюз…"
        insertItem(index, port);
        setItemData(index, describe(port), description_role);
        setItemData(index, describe(port), Qt::ToolTipRole);
    }
    setCurrentIndex(index);
}

void PortList::on_activated(int index) {
    // Only the final gateway item reacts. activated fires on any user choice, even when the index
    // is unchanged.
    if (index != count() - 1)
        return;
    const std::optional<QString> port = ask_gateway(recent_gateways());
    if (!port) {
        setCurrentIndex(last_port_index_);
        return;
    }
    remember_gateway(*port);
    // If the gateway is new, select_port inserts it before the gateway item. The index handler
    // then records it as last_port_index_.
    select_port(*port);
    emit gateway_chosen(*port);
}

QRect PortList::text_rect() const {
    // The edit-field rectangle the style gives for this box: the room the closed label is painted
    // in.
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField,
                                   this);
}

QString PortList::shown_text() const {
    return fontMetrics().elidedText(currentText(), Qt::ElideMiddle, text_rect().width());
}

void PortList::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The frame and arrow are drawn first, with the full text. The label is then drawn with the
    // elided text in its place.
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = shown_text();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
