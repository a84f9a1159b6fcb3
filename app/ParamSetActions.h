#pragma once

#include "app/SafeChanges.h"
#include "app/WholeSetProgress.h"
#include "dialogs/Prompts.h"
#include "model/changes/ChangeFlow.h"
#include "model/changes/ChangeQuestions.h"
#include "model/line/DriveSession.h"
#include "model/changes/QMR_data.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

// The main window's actions on the drive's whole parameter set: read it again, write what
// changed, reset the drive to its factory settings and roll back to a backup. The changes are
// the core's flows (WriteChanges, FactoryReset, Rollback); this class answers their questions
// with the window's boxes, shows their progress window with polling stopped, and shows their
// result. The records are `inverter`'s; what the window has to show comes back as signals, in
// the order it happens, and boxes are shown here through Prompts.
class ParamSetActions : public QObject, public ChangeQuestions {
    Q_OBJECT
public:
    // `connected` tells whether the window still has the line (polling may resume).
    ParamSetActions(DriveSession& session, QMR_data& inverter, Prompts& prompts,
                    WholeSetProgress& progress, QTimer& polling, std::function<bool()> connected,
                    QObject* parent);

    // The connection's first exchange: opens the line and reads the whole set. `file` is the
    // edit column of a file worked on without a drive: the engineer may keep it over the
    // drive's values.
    void open_line(const LineSettings& line, std::optional<ParamRecords> file);
    void read_all();
    void write_changed();
    void factory_reset();
    // Loads `backup` into the edit column and writes it, after the list of what will be
    // written.
    void roll_back(const QString& backup);
    // "Резервные копии…": the engineer picks one of the drive's backups to roll back to.
    void choose_backup();
    // The list of what will be sent before each write ("Не показывать перед записью" off);
    // a roll back and a question always show it.
    void set_list_before_write(bool shown) { list_before_write_ = shown; }

    // Edits not written yet: asks whether to write them first. True when `action` may go on
    // now; after "Записать" it runs once the write has been read back whole.
    bool edits_may_go(const std::function<void()>& action);
    // The line is gone with edits not written: offers to keep them in a file.
    void offer_to_save_edits();
    // The backup "Откатить последнюю запись" loads; empty when there is none.
    QString backup_to_restore() const;
    void open_backups_folder() const { safe_.open_backups_folder(); }

    // The tag of the drive at a line in the plant inventory open, if any: the backups taken
    // before a write or reset of that drive are kept under it.
    void set_plant_tags(std::function<QString(const LineSettings&)> tag_of) {
        tag_of_ = std::move(tag_of);
    }

    // A box with polling paused.
    void say(const QString& text, const QString& detail = {});

    // The flows' questions, answered with the window's boxes.
    WriteAnswer before_write(const WriteStep& step) override;
    bool confirm_reset(const ResetStep& step) override;
    bool reset_despite_collision(const QString& refusal) override;
    bool go_on_without_backup(const QString& why, const QString& folder) override;
    Progress stage_started(ChangeStage stage) override;
    void stage_job(const JobHandle& job) override { progress_.track(job); }

signals:
    // The line is open and the whole set read: the window shows it connected.
    void line_opened(const LineSettings& line);
    // The line could not be opened or the first read did not end: nothing changed, the port is
    // closed.
    void open_failed();
    // A whole-set exchange has ended with the line open: the grid shows the set and polling
    // starts again.
    void read_finished();
    // The line in use afterwards: the drive may have moved to other settings.
    void line_changed(const LineSettings& line);
    // The session has closed the line: the window goes back to its connection panel.
    void line_lost();
    // What the last write did, for the status line; empty while a write starts.
    void write_status(const QString& text);

private:
    void write_done(ChangeResult result);
    void reset_done(ChangeResult result);
    ChangeFlow::Options flow_options() const;
    // The tag of the drive at the line in use in the plant inventory open; empty for none.
    QString plant_tag() const;
    template <typename Modal> auto paused(Modal&& modal);

    DriveSession& session_;
    QMR_data& inverter_;
    Prompts& prompts_;
    WholeSetProgress& progress_;
    QTimer& polling_;
    std::function<bool()> connected_;
    SafeChanges safe_;
    bool writing_ = false;              // the progress window's form for the flow under way
    std::function<void()> after_write_; // postponed by the unsaved-edits question
    bool list_before_write_ = true;
    QString rolling_back_; // the backup a roll back under way writes
    std::function<QString(const LineSettings&)> tag_of_;
};
