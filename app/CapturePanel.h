#pragma once

#include "dialogs/Prompts.h"
#include "model/line/CapturePicture.h"
#include "model/line/CaptureRun.h"
#include "model/line/CaptureSettings.h"

#include <QColor>
#include <QWidget>

#include <array>
#include <map>
#include <memory>
#include <optional>

class DriveSession;
class QChart;
class QChartView;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGraphicsLineItem;
class QLabel;
class QLineEdit;
class QLineSeries;
class QPushButton;
class QValueAxis;
struct CaptureResult;

// "Быстрая запись" of the trend window: the live values at the line's full rate with a trigger,
// the part before it and after it. The session's capture does the work on the line's thread and
// sends a picture decimated to the plot's width a few times a second, so the window draws a few
// thousand points whatever the rate. Two cursors (left and right button) read the values and the
// time between them; the recording saves as CSV (time in ms from the trigger) or PNG.
class CapturePanel : public QWidget {
    Q_OBJECT
public:
    explicit CapturePanel(Prompts& prompts, QWidget* parent = nullptr);

    // The session whose line the capture uses; none, no capture.
    void attach(DriveSession* session) { session_ = session; }

    std::array<QCheckBox*, 6> values{};
    QComboBox* trigger_kind = nullptr; // "Вручную", "Сразу", "Рост", "Спад", "Смена статуса"
    QComboBox* trigger_value = nullptr;
    QDoubleSpinBox* level = nullptr;
    QDoubleSpinBox* pre = nullptr;  // seconds
    QDoubleSpinBox* post = nullptr; // seconds
    QCheckBox* rearm = nullptr;
    QLineEdit* addresses = nullptr; // empty: the drive connected
    QPushButton* start_button = nullptr;   // "Запись"
    QPushButton* trigger_button = nullptr; // "Пуск" (Enter)
    QPushButton* stop_button = nullptr;    // "Стоп"
    QPushButton* save_button = nullptr;
    QLabel* state_label = nullptr;
    QLabel* cursor_label = nullptr;
    QChartView* view = nullptr;
    QChart* chart = nullptr;

    // The settings as the controls choose them; nothing, with a message, when they do not read.
    std::optional<CaptureSettings> settings() const;
    void start_Click();
    void trigger_Click();
    void stop_Click();
    // Saves the recording as CSV or, for a name ending in .png, the plot as a picture.
    void save_Click();

    bool running() const { return control_ != nullptr; }
    // The last recording and how it was made.
    const std::optional<CaptureShot>& recording() const { return recording_; }
    // Draws a picture of the capture (from its progress).
    void show_picture(const CapturePicture& picture);
    // Puts cursor A (`second`: B) at `ms` from the trigger and shows what it reads.
    void place_cursor(double ms, bool second);
    QString cursor_text() const;
    // Points drawn in all: what the window's thread handles per picture.
    qsizetype points_drawn() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void progress(const CaptureProgress& p);
    void finished(const CaptureResult& result);
    void set_running(bool running);
    QLineSeries* series_for(int drive, int value);
    void place_markers();
    // The reading of value k of `drive` nearest `ms` in the recording; NaN without one.
    double reading(int drive, int k, double ms) const;
    int plot_columns() const;

    Prompts& prompts_;
    DriveSession* session_ = nullptr;
    std::shared_ptr<CaptureControl> control_;
    CaptureSettings running_settings_;
    int baud_ = 0;
    std::optional<CaptureShot> recording_;
    CaptureSettings recording_settings_;
    QString recording_rate_;
    bool recording_stopped_ = false;
    QValueAxis* time_axis_ = nullptr;
    std::array<QValueAxis*, 7> value_axes_{};
    std::map<std::pair<int, int>, QLineSeries*> series_;
    QGraphicsLineItem* trigger_mark_ = nullptr;
    std::array<QGraphicsLineItem*, 2> cursor_marks_{};
    std::array<std::optional<double>, 2> cursors_;
};
