#include "ParamSetActions.h"

#include "app/PollingPause.h"
#include "model/changes/FactoryReset.h"
#include "model/changes/OfflineConfig.h"
#include "model/line/ParamExchange.h"
#include "model/line/ParamSet.h"
#include "model/line/SeriesLine.h"
#include "model/changes/Rollback.h"
#include "model/changes/WriteChanges.h"
#include "model/changes/WriteList.h"

ParamSetActions::ParamSetActions(DriveSession& session, QMR_data& inverter, Prompts& prompts,
                                 WholeSetProgress& progress, QTimer& polling,
                                 std::function<bool()> connected, QObject* parent)
    : QObject(parent), session_(session), inverter_(inverter), prompts_(prompts),
      progress_(progress), polling_(polling), connected_(std::move(connected)),
      safe_(prompts, inverter.return_name_param()) {}

template <typename Modal> auto ParamSetActions::paused(Modal&& modal) {
    return with_polling_paused(polling_, connected_, std::forward<Modal>(modal));
}

void ParamSetActions::say(const QString& text, const QString& detail) {
    paused([&] { prompts_.message(text, detail); });
}

ChangeFlow::Options ParamSetActions::flow_options() const {
    ChangeFlow::Options options;
    options.codes = inverter_.return_name_param();
    options.tag = plant_tag();
    return options;
}

void ParamSetActions::open_line(const LineSettings& line, std::optional<ParamRecords> file) {
    progress_.open(false);
    progress_.track(session_.connect(
        line, inverter_.param_QMR, this,
        [this, file = std::move(file)](ReadResult result) {
            progress_.close();
            if (!result.done()) {
                // Half a set is no base for editing. A file worked on without a drive stays
                // as it was.
                emit open_failed();
                if (result.cancelled())
                    say(QStringLiteral("Операция отменена"));
                else
                    say(QStringLiteral("Ошибка"), result.error);
                return;
            }
            if (file && prompts_.confirm(
                            QStringLiteral("Оставить значения из файла в столбце «Изм. значения»? "
                                           "«Нет» — взять значения из ПЧ.")))
                keep_file_edits(result.records, *file);
            inverter_.param_QMR = std::move(result.records);
            emit line_opened(result.line);
        },
        progress_.hooks()));
}

void ParamSetActions::read_all() {
    if (!edits_may_go([this] { read_all(); }))
        return;
    polling_.stop();
    progress_.open(false);
    progress_.track(session_.readAll(
        inverter_.param_QMR, this,
        [this](ReadResult result) {
            progress_.close();
            // What was read keeps its new value, also when the read stopped.
            inverter_.param_QMR = std::move(result.records);
            if (result.failed()) {
                emit line_lost();
                say(QStringLiteral("Ошибка чтения"), result.error);
                return;
            }
            emit line_changed(result.line);
            emit read_finished();
            if (result.cancelled())
                say(QStringLiteral("Операция отменена")); // the line stays open
        },
        progress_.hooks()));
}

// ---- The flows' questions -----------------------------------------------------------------

WriteAnswer ParamSetActions::before_write(const WriteStep& step) {
    const WriteList list = write_list(step, inverter_.param_QMR);
    if (step.address_taken) {
        // The write came back refused; its progress window goes before the question.
        progress_.close();
        QString text = step.refusal;
        if (!text.isEmpty())
            text[0] = text[0].toUpper();
        // The series' own address parameter (QMR: PD02).
        const QString without = QStringLiteral("Записать без %1")
                                    .arg(series_or_qmr(inverter_.param_QMR).comm.address_code);
        const QString detail = QStringLiteral("«%1» запишет остальные изменения, "
                                              "ПЧ останется на адресе %2.")
                                   .arg(without)
                                   .arg(step.line.unit);
        const int choice = paused([&] {
            return prompts_.write_list(text, detail, list, {without, QStringLiteral("Отмена")});
        });
        return choice == 0 ? WriteAnswer::WriteWithoutAddress : WriteAnswer::Cancel;
    }
    // A roll back is always shown: nothing else says what it will change. So is a write that
    // takes the drive off a gateway's line, whatever the tick says.
    if (rolling_back_.isEmpty() && !step.leaves_gateway && !list_before_write_)
        return WriteAnswer::Write;
    QString text = QStringLiteral("Записать в ПЧ параметров: %1?").arg(step.plan.size());
    QString detail;
    if (!rolling_back_.isEmpty()) {
        const BackupStore::Entry entry = BackupStore::entry_of(rolling_back_);
        text = QStringLiteral("Откатить ПЧ к резервной копии от %1? Будет записано параметров: %2.")
                   .arg(entry.when.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")))
                   .arg(step.plan.size());
        detail = QStringLiteral("Резервная копия: %1").arg(rolling_back_);
    }
    if (step.leaves_gateway)
        detail = detail.isEmpty() ? step.line_change : detail + QStringLiteral("\n\n") + step.line_change;
    const int choice = paused([&] {
        return prompts_.write_list(text, detail, list,
                                   {QStringLiteral("Записать"), QStringLiteral("Отмена")});
    });
    return choice == 0 ? WriteAnswer::Write : WriteAnswer::Cancel;
}

bool ParamSetActions::confirm_reset(const ResetStep& step) {
    QString question = QStringLiteral("Сбросить все параметры ПЧ до заводских настроек?");
    if (step.leaves_gateway)
        question += QStringLiteral("\n\n") + step.line_change;
    return prompts_.confirm(question);
}

bool ParamSetActions::reset_despite_collision(const QString& refusal) {
    progress_.close();
    QString text = refusal;
    text[0] = text[0].toUpper();
    return paused([&] {
        // Nothing is sent unless the engineer goes on twice: past this box, and past the
        // question that says what going on means.
        const int choice = prompts_.choose(
            text,
            QStringLiteral("Сброс не выполнен. Отключите другое устройство или смените его "
                           "адрес, затем повторите сброс."),
            {QStringLiteral("Сбросить всё равно…"), QStringLiteral("Отмена")});
        return choice == 0 &&
               prompts_.confirm(QStringLiteral("Два устройства по адресу 1 будут мешать друг "
                                               "другу, связь с обоими может пропасть. Всё равно "
                                               "сбросить ПЧ?"));
    });
}

bool ParamSetActions::go_on_without_backup(const QString& why, const QString&) {
    progress_.close();
    return paused([&] { return safe_.ask_without_backup(why); });
}

Progress ParamSetActions::stage_started(ChangeStage stage) {
    // The read back shows the reading form; everything before it the form of the change.
    if (stage == ChangeStage::ReadBack || stage == ChangeStage::Read) {
        progress_.close();
        progress_.open(false);
    } else if (!progress_.is_open()) {
        progress_.open(writing_);
    }
    return progress_.hooks();
}

// ---- The changes --------------------------------------------------------------------------

void ParamSetActions::write_changed() {
    polling_.stop();
    emit write_status({});
    writing_ = true;
    WriteChanges::start(session_, inverter_.param_QMR, *this, this, flow_options(),
                        [this](ChangeResult result) { write_done(std::move(result)); });
}

void ParamSetActions::choose_backup() {
    const QString backup = paused([&] {
        return prompts_.choose_backup(BackupStore({}, plant_tag()), session_.line().port,
                                      session_.line().unit, inverter_.param_QMR, inverter_.series);
    });
    if (!backup.isEmpty())
        roll_back(backup);
}

QString ParamSetActions::plant_tag() const {
    return tag_of_ ? tag_of_(session_.line()) : QString();
}

QString ParamSetActions::backup_to_restore() const {
    return safe_.backup_to_restore(session_.line(), inverter_.param_QMR, plant_tag());
}

void ParamSetActions::roll_back(const QString& backup) {
    polling_.stop();
    emit write_status({});
    writing_ = true;
    rolling_back_ = backup;
    Rollback::start(session_, backup, inverter_.param_QMR, *this, this, flow_options(),
                    [this](ChangeResult result) {
                        rolling_back_.clear();
                        // The roll back's own backup is no write to go back to.
                        result.backup.clear();
                        progress_.close();
                        if (result.end == ChangeEnd::FileRefused) {
                            polling_.start();
                            say(QStringLiteral("Ошибка чтения файла"), result.error);
                            return;
                        }
                        // Declined, the roll back changed nothing: nothing to account for.
                        if (result.end != ChangeEnd::Declined)
                            say(result.imported);
                        write_done(std::move(result));
                    });
}

void ParamSetActions::write_done(ChangeResult result) {
    // The write's own failures are told over its progress window, as it ends.
    for (const auto& [text, detail] : result.reports)
        say(text, detail);
    progress_.close();
    safe_.remember_backup(result.backup);
    const bool whole = result.end == ChangeEnd::Done && result.reports.empty() &&
                       result.differing.isEmpty();
    const auto then = std::exchange(after_write_, nullptr);
    switch (result.end) {
    case ChangeEnd::NothingToDo:
        // The grid shown again clears the status line first.
        emit read_finished();
        emit write_status(QStringLiteral("Записывать нечего"));
        if (then)
            then();
        return;
    case ChangeEnd::Declined:
    case ChangeEnd::NoBackup:
    case ChangeEnd::FileRefused:
        polling_.start();
        return;
    case ChangeEnd::AddressTaken:
        // Nothing was sent; the edits stay as they are.
        emit read_finished();
        return;
    default:
        break;
    }
    inverter_.param_QMR = std::move(result.records);
    emit line_changed(result.line);
    switch (result.end) {
    case ChangeEnd::Cancelled:
        // Nothing more is read back: the engineer stopped the exchange. Written values that
        // were read back already show.
        emit read_finished();
        say(QStringLiteral("Операция отменена"));
        return;
    case ChangeEnd::LineLost:
        // The drive stopped answering: its box above says what it holds.
        emit line_lost();
        return;
    case ChangeEnd::Failed:
        emit line_lost();
        if (result.failed_at == ChangeStage::ReadBack) {
            say(QStringLiteral("Ошибка чтения"), result.error);
            offer_to_save_edits();
        } else {
            // The line could not be reopened at the new settings.
            say(QStringLiteral("Ошибка записи"),
                (QStringList{result.error} + write_outcome_lines(result.written)).join(u'\n'));
        }
        return;
    default:
        break;
    }
    emit read_finished();
    QString status = SafeChanges::write_status(inverter_.param_QMR, result.sent);
    if (!result.identity_unchecked.isEmpty())
        status += QStringLiteral("; ") + result.identity_unchecked;
    emit write_status(status);
    if (then && whole)
        then();
}

void ParamSetActions::factory_reset() {
    polling_.stop();
    writing_ = false;
    FactoryReset::start(session_, inverter_.param_QMR, *this, this, flow_options(),
                        [this](ChangeResult result) { reset_done(std::move(result)); });
}

void ParamSetActions::reset_done(ChangeResult result) {
    progress_.close();
    safe_.remember_backup(result.backup);
    switch (result.end) {
    case ChangeEnd::Declined:
    case ChangeEnd::NoBackup:
    case ChangeEnd::AddressTaken: // nothing was sent; the box said why
        polling_.start();
        return;
    case ChangeEnd::Cancelled:
        inverter_.param_QMR = std::move(result.records);
        emit line_changed(result.line);
        emit read_finished();
        say(QStringLiteral("Операция отменена"));
        return;
    default:
        break;
    }
    emit line_changed(result.line);
    if (result.reset_sent)
        say(QStringLiteral("Все парметры сброшены до заводских..."), result.identity_unchecked);
    else if (result.failed_at == ChangeStage::Reset)
        say(QStringLiteral("Ошибка сброса"), result.error);
    inverter_.param_QMR = std::move(result.records);
    if (!result.read_back) {
        // Every attempt failed; the session has closed the line.
        after_write_ = nullptr;
        emit line_lost();
        // Another drive at the new settings was not read at all: its box above says so.
        if (!result.read_error.isEmpty())
            say(QStringLiteral("Ошибка чтения"), result.read_error);
        offer_to_save_edits();
        return;
    }
    emit read_finished();
}

bool ParamSetActions::edits_may_go(const std::function<void()>& action) {
    if (!SafeChanges::edits_pending(inverter_.param_QMR))
        return true;
    switch (paused([&] { return safe_.ask_unsaved(); })) {
    case SafeChanges::Unsaved::Write:
        after_write_ = action;
        write_changed();
        return false;
    case SafeChanges::Unsaved::Discard:
        return true;
    case SafeChanges::Unsaved::Cancel:
        break;
    }
    return false;
}

void ParamSetActions::offer_to_save_edits() {
    safe_.offer_to_save_edits(inverter_.param_QMR);
}
