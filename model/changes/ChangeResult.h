#pragma once

#include "model/line/DriveSession.h"
#include "model/line/ParamExchange.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// The stages of a change to the drive, as a progress display and a report name them.
enum class ChangeStage { Read, Backup, Write, Reset, ReadBack };

// How a change ended, beyond the outcome of its last job.
enum class ChangeEnd {
    Done,          // sent and read back (see `differing` for values the drive did not keep)
    NothingToDo,   // nothing differs from the drive: nothing sent
    Declined,      // a question was answered "Отмена" before anything was sent
    AddressTaken,  // the new address answers already and the write without PD02 (or the reset
                   // onto it) was declined
    NoBackup,      // the backup could not be saved and the change was not made without it
    FileRefused,   // the file to restore could not be read
    Cancelled,     // stopped by the engineer after the request in flight
    LineLost,      // the write stopped after lost requests in a row; nothing more was asked
    Failed,        // a job failed: `failed_at`, `error` and `exception` say which and why
};

// What a change to the drive (a write of changed values, a factory reset, a roll back to a
// backup) came to, handed back once by value: what was sent, what was checked, what the drive
// holds now, the line afterwards, the backup taken and the error. The window and qmr-cli each
// present it their way; neither decides anything more about the drive from it.
struct ChangeResult : JobResult {
    ChangeEnd end = ChangeEnd::Done;
    ChangeStage failed_at = ChangeStage::Write; // for Failed
    // The records as the change left them: the drive's values as read back (or as last known),
    // the edit column as it was sent.
    ParamRecords records;
    QStringList sent;      // the codes the write set out to send, in the order sent
    WriteOutcome written;  // what became of each of them
    // "Ошибка записи" reports (title, detail) of registers that did not take their value.
    std::vector<std::pair<QString, QString>> reports;
    bool read_back = false; // the whole set was read back after the change
    QString read_error;     // why the read back failed (the session has closed the line)
    QStringList differing;  // read back with a value other than the one sent
    QString backup;         // the backup saved before the change; empty when none
    QString backup_error;   // why the backup could not be saved, where it was asked for
    int address_taken = 0;  // AddressTaken: the address that answers already (a reset: 1)
    // The change moved the drive, and whether the drive found at its new settings is the same
    // one could not be told: why ("тот ли это ПЧ, проверить нельзя: …").
    QString identity_unchecked;
    bool reset_sent = false; // a factory reset: the reset command went out and took
    QString imported;        // a roll back: the import's summary of the backup file
    // Values brought to their limits before the write, as the engineer chose; and values
    // written beyond their limits, as the engineer chose too.
    QStringList clamped;
    QStringList written_outside;
};
