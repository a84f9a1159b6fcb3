#pragma once

#include <QString>

class QWidget;
class SettingsStore;

// Keeps a top-level window inside the available area of its screen: never larger than that
// area (a window with a layout shrinks to it, down to its minimum size), and moved back onto
// it where it would stand off an edge.
void fit_on_screen(QWidget* window);

// Puts a window where the settings say it last stood, then fits it on the screen; false when
// nothing is stored for `name` (the window keeps its design size).
bool restore_placement(QWidget* window, const SettingsStore& settings, const QString& name);
void save_placement(const QWidget* window, SettingsStore& settings, const QString& name);
