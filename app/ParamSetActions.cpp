#include "ParamSetActions.h"

#include "app/PollingPause.h"
#include "model/LineMove.h"
#include "model/OfflineConfig.h"
#include "model/ParamExchange.h"
#include "model/ParamSet.h"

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

void ParamSetActions::read_back(DriveSession::ReadBack after, bool status) {
    progress_.open(false);
    progress_.track(session_.readBack(
        after, inverter_.param_QMR, this,
        [this, status](ReadResult result) {
            progress_.close();
            inverter_.param_QMR = std::move(result.records);
            if (result.failed()) {
                // Every attempt failed; the session has closed the line.
                after_write_ = nullptr;
                emit line_lost();
                say(QStringLiteral("Ошибка чтения"), result.error);
                offer_to_save_edits();
                return;
            }
            emit read_finished();
            if (result.cancelled())
                say(QStringLiteral("Операция отменена"));
            else if (status)
                after_write_read_back();
        },
        progress_.hooks()));
}

void ParamSetActions::write_changed() {
    polling_.stop();
    emit write_status({});
    if (!take_backup()) {
        after_write_ = nullptr;
        polling_.start();
        return;
    }
    written_ = pending_writes(inverter_.param_QMR);
    progress_.open(true);
    progress_.track(session_.writeChanged(
        inverter_.param_QMR, this,
        [this](WriteResult result) {
            // The write's own failures are told over its progress window, as it ends.
            for (const auto& [text, detail] : result.reports)
                say(text, detail);
            progress_.close();
            if (!result.reports.empty() || !result.done() || result.address_taken)
                after_write_ = nullptr;
            if (result.address_taken) {
                // Nothing was sent; the edits stay as they are.
                emit read_finished();
                const int choice = paused(
                    [&] { return safe_.ask_write_without_address(result.error, result.line); });
                if (choice == 0) {
                    keep_address(inverter_.param_QMR);
                    emit records_changed();
                    write_changed();
                }
                return;
            }
            inverter_.param_QMR = std::move(result.records);
            emit line_changed(result.line);
            switch (result.outcome) {
            case JobOutcome::Done:
                // The drive stopped answering: its box above says what it holds, and reading
                // the whole set back would only keep the engineer waiting for another failure.
                if (result.written.line_lost) {
                    emit line_lost();
                    return;
                }
                read_back(DriveSession::ReadBack::AfterWrite, result.reports.empty());
                return;
            case JobOutcome::Cancelled:
                // Nothing is read back: the engineer stopped the exchange. Written values that
                // were read back already show.
                emit read_finished();
                say(QStringLiteral("Операция отменена"));
                return;
            case JobOutcome::Failed:
                // The line could not be reopened at the new settings.
                emit line_lost();
                say(QStringLiteral("Ошибка записи"),
                    (QStringList{result.error} + write_outcome_lines(result.written)).join(u'\n'));
                return;
            }
        },
        progress_.hooks()));
}

void ParamSetActions::factory_reset() {
    polling_.stop();
    // The reset wipes the drive's whole configuration; there is no way back.
    if (!prompts_.confirm(QStringLiteral("Сбросить все параметры ПЧ до заводских настроек?")) ||
        !take_backup()) {
        polling_.start();
        return;
    }
    progress_.open(false);
    progress_.track(session_.factoryReset(this, [this](JobResult result) {
        progress_.close();
        emit line_changed(result.line);
        switch (result.outcome) {
        case JobOutcome::Done:
            say(QStringLiteral("Все парметры сброшены до заводских..."));
            break;
        case JobOutcome::Cancelled:
            emit read_finished();
            say(QStringLiteral("Операция отменена"));
            return;
        case JobOutcome::Failed:
            say(QStringLiteral("Ошибка сброса"), result.error);
            break;
        }
        read_back(DriveSession::ReadBack::AfterReset, false);
    }));
}

bool ParamSetActions::take_backup() {
    return paused([&] { return safe_.take_backup(inverter_.param_QMR, session_.line()); });
}

void ParamSetActions::after_write_read_back() {
    const QStringList written = std::exchange(written_, {});
    emit write_status(SafeChanges::write_status(inverter_.param_QMR, written));
    const auto then = std::exchange(after_write_, nullptr);
    if (then && SafeChanges::read_back_whole(inverter_.param_QMR, written))
        then();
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
