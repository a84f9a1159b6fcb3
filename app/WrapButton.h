#pragma once

#include <QPushButton>

// A push button whose caption wraps onto several lines, as the tall action buttons and the
// run buttons need; QPushButton itself draws one line only.
class WrapButton : public QPushButton {
    Q_OBJECT
public:
    WrapButton(const QString& text, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};
