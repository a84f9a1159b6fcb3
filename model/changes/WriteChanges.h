#pragma once

#include "model/changes/ChangeFlow.h"

// Writing the values the engineer changed, as the window's "Записать параметры в ПЧ" and
// qmr-cli's write do it: the step of questions before anything is sent (the list of what will
// be sent), the backup of the drive's set, the write with its address guard (a new address that
// answers already is put to the engineer: "Записать без PD02" or nothing), the communication
// settings last with the line following the drive and its move confirmed, the stop after lost
// requests in a row with the lists of what was written, verified and not sent, and the whole set
// read back (two attempts) and compared with what was sent.
class WriteChanges : public ChangeFlow {
public:
    // Starts the write of `records`' edit column on `session`; `done` gets the result.
    static void start(DriveSession& session, ParamRecords records, ChangeQuestions& questions,
                      QObject* receiver, Options options, Done done);

    // The step put to the engineer before a write of `records` from `line`.
    static WriteStep plan(const ParamRecords& records, const LineSettings& line);

private:
    using ChangeFlow::ChangeFlow;

    void begin();
    void write();
    void written(WriteResult job);

    WriteStep step_;
};
