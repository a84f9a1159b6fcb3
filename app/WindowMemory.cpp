/*
 * Restores and saves, through SettingsStore, the placement of the main window and of each named
 * side window, the chosen parameter group and the connection panel's line. Restore selects a
 * stored port, baud rate or group only when the panel's list contains it, and returns early when
 * no line is stored; save writes the line only when one is given.
 */
#include "WindowMemory.h"

#include "app/WindowPlacement.h"
#include "model/line/ParamExchange.h"

#include <QComboBox>
#include <QSpinBox>

namespace {

const QString main_window_name = QStringLiteral("main");

// Any letter other than E or O reads as no parity.
SerialParity parity_of_letter(char letter) {
    return letter == 'E'   ? SerialParity::Even
           : letter == 'O' ? SerialParity::Odd
                           : SerialParity::None;
}

} // namespace

void restore_window_memory(const SettingsStore& settings, QWidget* main, const NamedWindows& side,
                           Start_window_form& form) {
    restore_placement(main, settings, main_window_name);
    for (const auto& [window, name] : side)
        restore_placement(window, settings, name);
    if (const QString group = settings.group(); form.cbParameters->findText(group) >= 0)
        form.cbParameters->setCurrentText(group);
    const std::optional<SavedLine> line = settings.line();
    if (!line)
        return;
    if (const int port = form.cbPort->findText(line->port); port >= 0)
        form.cbPort->setCurrentIndex(port);
    if (const int baud = form.cbBoud->findText(QString::number(line->baud)); baud >= 0)
        form.cbBoud->setCurrentIndex(baud);
    form.cbParity->setCurrentText(parity_panel_text(parity_of_letter(line->parity)));
    // Two stop bits select the second entry; any other count selects the first.
    form.cbStopbit->setCurrentIndex(line->stop_bits == 2 ? 1 : 0);
    form.idModbus->setValue(line->address);
}

void save_window_memory(SettingsStore& settings, const QWidget* main, const NamedWindows& side,
                        const Start_window_form& form, const std::optional<LineSettings>& line) {
    save_placement(main, settings, main_window_name);
    for (const auto& [window, name] : side)
        save_placement(window, settings, name);
    settings.set_group(form.cbParameters->currentText());
    if (line)
        settings.set_line({line->port, line->baud, parity_letter(line->parity),
                           line->stop_bit_count(), line->unit});
}
