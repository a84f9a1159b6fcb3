#pragma once

#include "model/changes/ChangeQuestions.h"

#include <QString>

#include <memory>

class ProgressBar;

// qmr-cli's answers to a change's questions: taken from its options before the change starts
// (nothing is asked on a terminal), with a progress bar on standard error for each stage.
class CliQuestions : public ChangeQuestions {
public:
    // `address`: the drive's, for the bars and messages; `records`: how many records the set
    // holds, for the bars.
    CliQuestions(int address, int records);
    ~CliQuestions() override;

    // A new address that answers already is refused (--keep-address leaves PD02 alone before
    // the write), and so is a change of speed or format behind a gateway without
    // `allow_line_change`, and a write leaving values beyond their limits without
    // `allow_outside_limits`; everything else goes on.
    WriteAnswer before_write(const WriteStep& step) override;
    // The reset was confirmed with --yes before the command started; behind a gateway it also
    // needs `allow_line_change`.
    bool confirm_reset(const ResetStep& step) override;
    // Only with `allow_address_collision`; says why not otherwise.
    bool reset_despite_collision(const QString& refusal) override;
    // Without its backup nothing is changed; says so with the way round it (--no-backup).
    bool go_on_without_backup(const QString& why, const QString& folder) override;
    Progress stage_started(ChangeStage stage) override;
    void stage_ended(ChangeStage stage, bool ok) override;

    // What to say when the backup could not be saved, after "резервная копия не сохранена":
    // "ничего не записано" or "сброс не выполнен", and the key that goes without it.
    QString without_backup_text = QStringLiteral("ничего не записано (--no-backup пишет без копии)");
    // --allow-line-change: the drive may leave a gateway's line.
    bool allow_line_change = false;
    // --allow-address-collision: a reset may go onto an address that answers already.
    bool allow_address_collision = false;
    // --allow-outside-limits: a write may leave values beyond their limits.
    bool allow_outside_limits = false;
    // The records the write starts from, for the texts of values beyond their limits.
    const ParamRecords* records = nullptr;
    // The write was refused for values beyond their limits (said on standard error).
    bool refused_outside = false;

private:
    int address_;
    int records_;
    std::unique_ptr<ProgressBar> bar_;
};
