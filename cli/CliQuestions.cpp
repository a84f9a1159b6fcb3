/*
 * Answers a change's questions for qmr-cli from public flags set before the change starts. Every
 * refusal is printed on standard error with the drive's address and the option that would allow
 * it, and returns Cancel or false. The backup question is always refused. stage_started builds a
 * new progress bar for the read, write and read-back stages; stage_ended fills it on success and
 * drops it.
 */
#include "CliQuestions.h"

#include "cli/CommandParser.h"
#include "cli/ProgressBar.h"
#include "model/changes/WriteList.h"

CliQuestions::CliQuestions(int address, int records) : address_(address), records_(records) {}

CliQuestions::~CliQuestions() = default;

WriteAnswer CliQuestions::before_write(const WriteStep& step) {
    // A new address that already answers is cancelled without any message from here.
    if (step.address_taken)
        return WriteAnswer::Cancel;
    if (step.leaves_gateway && !allow_line_change) {
        // The address goes through QString::number so that both arguments are strings for the
        // two-argument arg.
        print_error(QStringLiteral("адрес %1: %2 Ничего не записано (--allow-line-change "
                                   "записывает всё равно).")
                        .arg(QString::number(address_), step.line_change));
        return WriteAnswer::Cancel;
    }
    if (!step.outside.empty() && !allow_outside_limits) {
        // The values beyond their limits are listed only when the caller set records; the closing
        // refusal is printed either way.
        if (records)
            for (const QString& outside : write_list(step, *records).outside)
                print_error(
                    QStringLiteral("адрес %1: вне пределов: %2").arg(address_).arg(outside));
        print_error(QStringLiteral("адрес %1: ничего не записано: значения остались бы вне "
                                   "пределов (--allow-outside-limits записывает как есть)")
                        .arg(address_));
        // Lets the caller tell this refusal apart from the others.
        refused_outside = true;
        return WriteAnswer::Cancel;
    }
    return WriteAnswer::Write;
}

bool CliQuestions::confirm_reset(const ResetStep& step) {
    if (!step.leaves_gateway || allow_line_change)
        return true;
    print_error(QStringLiteral("адрес %1: %2 Сброс не выполнен (--allow-line-change сбрасывает "
                               "всё равно).")
                    .arg(QString::number(address_), step.line_change));
    return false;
}

bool CliQuestions::reset_despite_collision(const QString& refusal) {
    if (allow_address_collision)
        return true;
    print_error(QStringLiteral("адрес %1: %2 Сброс не выполнен (--allow-address-collision "
                               "сбрасывает всё равно).")
                    .arg(QString::number(address_), refusal));
    return false;
}

bool CliQuestions::go_on_without_backup(const QString& why, const QString& folder) {
    print_error(QStringLiteral("адрес %1: резервная копия не сохранена в «%2»: %3; %4")
                    .arg(QString::number(address_), folder, why, without_backup_text));
    // Always false: no change goes on without its backup here.
    return false;
}

Progress CliQuestions::stage_started(ChangeStage stage) {
    // Any bar left from an earlier stage is dropped first.
    bar_.reset();
    const QString who = QStringLiteral("адрес %1").arg(address_);
    switch (stage) {
    case ChangeStage::Read:
        bar_ = std::make_unique<ProgressBar>(QStringLiteral("Чтение, %1").arg(who), records_, 3);
        break;
    case ChangeStage::Write:
        // Stage 1 steps once for every record but the three communication parameters.
        bar_ = std::make_unique<ProgressBar>(QStringLiteral("Запись, %1").arg(who), records_ - 3,
                                             1);
        break;
    case ChangeStage::ReadBack:
        bar_ = std::make_unique<ProgressBar>(QStringLiteral("Проверка, %1").arg(who), records_, 3);
        break;
    case ChangeStage::Backup:
    case ChangeStage::Reset:
        // These stages get no bar, and bar_ stays empty, so stage_ended has nothing to finish.
        return {};
    }
    return bar_->progress();
}

void CliQuestions::stage_ended(ChangeStage stage, bool ok) {
    // A read that got through shows its full count (it steps once for every three records).
    if (bar_ && ok && stage != ChangeStage::Write)
        bar_->finish();
    // The bar is dropped after every stage, whether it worked or not.
    bar_.reset();
}
