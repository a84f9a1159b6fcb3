#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>

// What starts a capture's recording: at once, the engineer's word, a live value crossing a
// level, or the drive's status changing.
struct CaptureTrigger {
    enum class Kind {
        Now,     // the first sample
        Manual,  // the sample after the engineer's word (a button, Enter)
        Rising,  // `value` goes from below `level` to `level` or above
        Falling, // `value` goes from above `level` to `level` or below
        Status,  // the status differs from the one read before (a run, a stop, a fault)
    };
    Kind kind = Kind::Now;
    int value = 6;     // 1..6: the live value watched, as LiveValues counts them (6: fтек)
    double level = 0;  // in the value's unit

    // "now", "status", "manual", or NAME>LEVEL / NAME<LEVEL with NAME one of
    // capture_value_keys() and LEVEL a number with a point or a comma ("freq>5", "iout<12,5").
    static std::optional<CaptureTrigger> parse(const QString& text, QString* error);
    // For the engineer: "fтек, Гц > 5", "изменение статуса", "сразу", "вручную".
    QString text() const;
};

// How a capture goes: which drives and live values, the trigger, and how much before and after
// it is kept.
struct CaptureSettings {
    // The drives on the line, asked in turn; empty: the one the line addresses.
    QList<int> addresses;
    // Which of the six live values are read (udc, uout, iout, pout, torque, freq).
    std::array<bool, 6> values{true, true, true, true, true, true};
    CaptureTrigger trigger;
    double pre_s = 1;  // kept before the trigger
    double post_s = 2; // recorded from the trigger on
    // After the post-trigger part is full the capture hands that shot over and waits for the
    // trigger again, until stopped.
    bool rearm = false;
    // How often each drive's status is read beside its live values.
    int status_period_ms = 1000;

    // The chosen values from "udc,iout,freq"; "all" or empty: all six.
    static std::optional<std::array<bool, 6>> parse_values(const QString& list, QString* error);
};

// The names the command line gives the six live values: udc, uout, iout, pout, torque, freq.
QList<QString> capture_value_keys();
