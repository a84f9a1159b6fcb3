#pragma once

#include <QDialog>

class QSpinBox;

// "Дополнительно": how long to wait for the drive's reply and an extra pause between frames,
// for slow converters and gateways.
class LineExtrasDialog : public QDialog {
    Q_OBJECT
public:
    LineExtrasDialog(int response_timeout_ms, int frame_gap_ms, QWidget* parent = nullptr);

    int response_timeout_ms() const;
    int frame_gap_ms() const;

    QSpinBox* timeout_box() const { return timeout_; }
    QSpinBox* frame_gap_box() const { return frame_gap_; }

private:
    QSpinBox* timeout_ = nullptr;
    QSpinBox* frame_gap_ = nullptr;
};
