#pragma once

#include "modbus/LineSettings.h"
#include "model/changes/ChangeResult.h"
#include "model/line/DriveSession.h"
#include "model/line/ParamExchange.h"

#include <QString>

#include <vector>

// One value a write will send, in the order it will go.
struct PlannedWrite {
    QString code;
    quint16 drive_value = 0; // the drive's value now
    quint16 new_value = 0;   // the value sent
    bool comm = false;       // a communication parameter: sent last, the line following
};

// What the engineer is asked, as one step, before a write sends anything: the list of what will
// be sent and anything that stands in its way. Asked again, with `address_taken` set, when the
// drive's new address turns out to answer already.
struct WriteStep {
    std::vector<PlannedWrite> plan;
    LineSettings line;            // the line in use
    LineSettings after;           // the line the write leaves the drive at
    bool moves_line = false;      // speed or format change: the drive leaves the line in use
    int address_taken = 0;        // the address the write would move the drive to answers
    QString refusal;              // and what answered there, for the engineer
    // Through a gateway, a change of speed or format: the drive leaves the
    // gateway's line unless the gateway's serial side is set the same. Held until the engineer
    // confirms `line_change`, which says so.
    bool leaves_gateway = false;
    QString line_change;
};

// What the engineer is asked before a factory reset.
struct ResetStep {
    LineSettings line; // the line in use
    // Through a gateway the reset takes the drive to 9600 bit/s, 8N1 and so off the gateway's
    // line unless its serial side is set so: `line_change` says so.
    bool leaves_gateway = false;
    QString line_change;
};

enum class WriteAnswer { Write, WriteWithoutAddress, Cancel };

// The questions a change to the drive asks its user, and where its progress goes. The window
// answers them with boxes and its progress window; qmr-cli from its options, with a bar on
// standard error. The use cases (WriteChanges, FactoryReset, Rollback) call them on the
// session's thread between jobs; nothing in them decides about the drive.
class ChangeQuestions {
public:
    virtual ~ChangeQuestions() = default;

    // One step before a write: Write, WriteWithoutAddress (only offered with `address_taken`)
    // or Cancel (nothing is sent).
    virtual WriteAnswer before_write(const WriteStep& step) = 0;
    // Before a factory reset of the drive at `step.line`: true to go on.
    virtual bool confirm_reset(const ResetStep& step) = 0;
    // Something answers at the address the reset leaves the drive at (`refusal` says what):
    // after the reset two drives would share it. True to reset all the same.
    virtual bool reset_despite_collision(const QString& refusal) = 0;
    // The backup could not be saved in `folder` (`why`): true to go on without it.
    virtual bool go_on_without_backup(const QString& why, const QString& folder) = 0;

    // A stage of the change starts; the progress it moves.
    virtual Progress stage_started(ChangeStage) { return {}; }
    // The job the stage runs: the one a "Отмена" cancels.
    virtual void stage_job(const JobHandle&) {}
    // The stage has ended (`ok`: it got through).
    virtual void stage_ended(ChangeStage, bool /*ok*/) {}
};
