#pragma once

#include "dialogs/Prompts.h"
#include "modbus/ExchangeLog.h"

#include <QTimer>
#include <QWidget>

#include <memory>

class QPlainTextEdit;
class QPushButton;

// Every request sent to the drive and its outcome, newest at the bottom. The client records
// into the shared log on whatever thread it runs; this window only reads it, a few times a
// second while it is shown and not paused.
class ExchangeLogWindow : public QWidget {
    Q_OBJECT
public:
    ExchangeLogWindow(std::shared_ptr<ExchangeLog> log, Prompts& prompts,
                      QWidget* parent = nullptr);

    QPlainTextEdit* text = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* clear_button = nullptr;
    QPushButton* pause_button = nullptr;
    QTimer refresh;

    // Appends what was recorded since the last fetch.
    void fetch();
    void copy_Click();
    void save_Click();
    void clear_Click();
    void pause_Click();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::shared_ptr<ExchangeLog> log_;
    Prompts& prompts_;
    quint64 last_sequence_ = 0;
};
