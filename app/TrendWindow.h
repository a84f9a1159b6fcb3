#pragma once

#include "dialogs/Prompts.h"
#include "model/files/TrendStore.h"

#include <QColor>
#include <QWidget>

#include <array>
#include <vector>

class CapturePanel;
class QChart;
class QChartView;
class QCheckBox;
class QComboBox;
class QDateTimeAxis;
class QGraphicsLineItem;
class QLabel;
class QLineSeries;
class QPushButton;
class QTabWidget;
class QValueAxis;
class SettingsStore;

// The status and the six live values of the last minutes plotted against time, each shown value
// on a scale of its own. The samples come from the monitor's polls; a failed poll or a pause in
// polling breaks the lines. Its second mode, "Быстрая запись", captures at the line's full rate
// with a trigger (CapturePanel).
class TrendWindow : public QWidget {
    Q_OBJECT
public:
    explicit TrendWindow(Prompts& prompts, QWidget* parent = nullptr);

    TrendStore store;
    std::array<QCheckBox*, 7> shown{};
    QComboBox* span = nullptr; // the last 1, 5 or 15 minutes
    QPushButton* pause_button = nullptr;
    QPushButton* save_button = nullptr;
    QChartView* view = nullptr;
    QChart* chart = nullptr;
    QLabel* cursor_label = nullptr;
    QTabWidget* modes = nullptr; // "Тренды", "Быстрая запись"
    CapturePanel* capture = nullptr;

    // One poll of `drive` (see trend_drive_name): its readings, or a gap where it failed.
    void take_sample(qint64 time_ms, bool ok, const LiveValues& values, const QString& drive);
    void redraw();
    // The readings nearest to `time_ms`, as the cursor shows them.
    QString reading_text(qint64 time_ms) const;
    // Shows the readings at the cursor's position over the plot, given in view coordinates.
    void point_at(const QPoint& view_position);
    void pause_Click();
    // Saves the samples as CSV or, for a name ending in .png, the chart as a picture.
    void save_Click();

    // The values shown and the span, kept between runs.
    void save_choices(SettingsStore& settings) const;
    void restore_choices(const SettingsStore& settings);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Line {
        QColor colour;
        QValueAxis* axis = nullptr;
        std::vector<QLineSeries*> pieces; // one per stretch without a gap
    };
    QLineSeries* piece(Line& line, std::size_t index);

    Prompts& prompts_;
    std::array<Line, 7> lines_;
    QDateTimeAxis* time_axis_ = nullptr;
    QGraphicsLineItem* cursor_line_ = nullptr;
};
