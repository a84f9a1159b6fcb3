#pragma once

#include "app/Start_window_form.h"
#include "modbus/LineSettings.h"
#include "model/base/SettingsStore.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

class QWidget;

// What the main window remembers between runs besides the side windows' own choices: where it
// and its side windows (by name) stood, the group shown and the line of the connection panel.
using NamedWindows = std::vector<std::pair<QWidget*, QString>>;

// Restored once the panel's lists are filled. The first run keeps the panel's own defaults; a
// port that is gone is not selected, so the list keeps its first port.
void restore_window_memory(const SettingsStore& settings, QWidget* main, const NamedWindows& side,
                           Start_window_form& form);
// `line` is the panel's line; nothing when the panel names no port.
void save_window_memory(SettingsStore& settings, const QWidget* main, const NamedWindows& side,
                        const Start_window_form& form, const std::optional<LineSettings>& line);
