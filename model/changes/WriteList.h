#pragma once

#include "model/changes/ChangeQuestions.h"
#include "model/line/DriveSession.h"

#include <QString>
#include <QStringList>

#include <vector>

// One line of the list shown before a write: a value that will be sent, as the drive's keypad
// shows it (decimals, and the meaning where the series file gives one).
struct WriteListRow {
    QString code;
    QString description;
    QString now;       // the drive's value now
    QString next;      // the value that will be sent
    bool comm = false; // a communication setting: sent last, the line following the drive
    bool held = false; // not sent by the answer offered (PD02 onto an address that answers)
    QString note;      // what marks a communication setting or a value held back; else empty
};

// What a write will send, in the order it will go: the communication settings last and marked,
// and where the drive will answer afterwards. The window's list before a write and qmr-cli's
// `write --dry-run` both show this.
struct WriteList {
    std::vector<WriteListRow> rows;
    // "После записи ПЧ будет отвечать на 19200 бит/с, 8E1, адрес 3."; empty when the drive stays
    // where it is.
    QString line_after;
    // The values beyond their limits (the step's `outside`), one a line:
    // "P012 Верх. предельная частота, Гц: 50,00 выше максимума 45,00 (максимум следует за P010)".
    QStringList outside;
};

WriteList write_list(const WriteStep& step, const ParamRecords& records);

// The list as text, a line a value: "P010 Максимальная частота, Гц: 50,00 → 60,00", a
// communication setting with its mark in brackets; then the line afterwards; then each value
// beyond its limits, "вне пределов: " before it.
QStringList write_list_lines(const WriteList& list);
