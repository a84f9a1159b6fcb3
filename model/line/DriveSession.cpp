/*
 * Runs every exchange with one drive line (connect, reads, writes, backups, polls, captures,
 * search) against one ModbusClient, either inline on the caller's thread (Synchronous) or on a
 * LineWorker thread (Threaded). Each public call builds a job that gets the client, the shared
 * LineState and a cancel flag and returns a result. post() records the job as pending and hands it
 * to the worker. The result comes back through the Mailbox to the session's thread, where
 * take_back updates connected_, line_ and the poll failure counts before the caller's done runs,
 * and only while its receiver is alive. Progress and report callbacks travel the same way through
 * relay(). stop() shuts the mailbox, drops pending jobs and passes the Line to EndingLines, which
 * keeps the port until the request in flight has ended.
 */
#include "DriveSession.h"

#include "modbus/ModbusClient.h"
#include "model/series/DependentLimits.h"
#include "model/line/LineMove.h"
#include "model/line/LineWorker.h"
#include "model/line/ParamSet.h"
#include "model/series/SeriesCatalog.h"

#include "model/files/BackupStore.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QScopeGuard>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

// Lives in the Line and reaches jobs by reference on the line's thread, so what one job learns
// about block reads holds for the jobs after it.
struct DriveSession::LineState {
    // Set once the drive refuses a block read; every register is then read on its own until
    // the line is set up again.
    bool blocks_refused = false;
};

// Results and reports go from the line's thread to the session's through here; once the
// session has gone nothing more is queued, and what was queued goes with the session.
class DriveSession::Mailbox {
public:
    // `direct` is true for a synchronous session, where results are handed over inline rather than
    // queued.
    Mailbox(QObject* session, bool direct) : session_(session), direct_(direct) {}

    // The lock makes send and shut exclusive: once shut() has returned, no further call can be
    // queued, even from a job that was finishing on the worker at that moment. Queued calls run on
    // the thread of `session_` through invokeMethod.
    void send(std::function<void()> call) {
        if (direct_) {
            call(); // a synchronous session: on the caller's thread already
            return;
        }
        std::lock_guard lock(mutex_);
        if (open_)
            QMetaObject::invokeMethod(session_, std::move(call), Qt::QueuedConnection);
    }
    // Called by stop(). Calls queued before this still reach the session; deliver drops them
    // because stop() also clears pending_.
    void shut() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }

private:
    std::mutex mutex_;
    QObject* session_;
    const bool direct_;
    bool open_ = true;
};

// Held by shared_ptr so that EndingLines can keep the client and its worker after the session has
// gone. The worker is handed a callback that disconnects this Line's client.
struct DriveSession::Line {
    explicit Line(bool threaded) {
        if (threaded)
            worker = std::make_unique<LineWorker>(client, [this] { client.Disconnect(); });
    }
    ModbusClient client;
    LineState state;
    std::unique_ptr<LineWorker> worker; // last: stopped first
};

namespace {

// Fills in how a job ended from what it threw; a job that returned normally is done.
void set_outcome(JobResult& result, const std::exception_ptr& error) {
    // No exception leaves the result's outcome as it was made.
    if (!error)
        return;
    // A cancel is not a failure and keeps no exception. A std::exception gives its message as
    // UTF-8. Anything else fails with no text. Both failing cases keep the exception for the
    // caller.
    try {
        std::rethrow_exception(error);
    } catch (const OperationCancelled&) {
        result.outcome = JobOutcome::Cancelled;
        return;
    } catch (const std::exception& e) {
        result.error = QString::fromUtf8(e.what());
    } catch (...) {
    }
    result.outcome = JobOutcome::Failed;
    result.exception = error;
}

// Runs `work`, then records the outcome and the line as the job leaves it.
template <typename Work> void run_job(JobResult& result, ModbusClient& client, Work&& work) {
    // Every exception is caught here, so no job throws into the worker. The line's settings and
    // open state are read after the work, also on failure, so the session learns how the line was
    // left.
    std::exception_ptr error;
    try {
        work();
    } catch (...) {
        error = std::current_exception();
    }
    set_outcome(result, error);
    result.line = client.settings();
    result.line_open = client.Connected();
}

// Lines whose session has gone while a request was in flight: each keeps its port until that
// request has ended. Owned by the application object, which awaits them as it goes.
class EndingLines : public QObject {
public:
    // The object name is how of_application finds the single instance among the application's
    // direct children.
    static constexpr const char* name = "qmr-ending-lines";

    // The application's, made on first use; none without an application object.
    static EndingLines* of_application() {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return nullptr;
        // The first call makes the instance with the application as parent, so the application's
        // destruction runs ~EndingLines.
        if (auto* found = app->findChild<QObject*>(QLatin1String(name), Qt::FindDirectChildrenOnly))
            return static_cast<EndingLines*>(found);
        auto* made = new EndingLines(app); // owned by the application
        return made;
    }

    // Callers pass only Lines that have a worker (stop() returns earlier otherwise), which the
    // prune below relies on.
    void keep(std::shared_ptr<DriveSession::Line> line) {
        // Those that have ended since are let go.
        std::erase_if(lines_, [](const auto& l) {
            return l->worker->wait_ended(std::chrono::milliseconds(0));
        });
        lines_.push_back(std::move(line));
    }

    // One deadline is shared by all kept lines rather than given to each. With a 2000 ms limit and
    // a first line that takes 1500 ms, the rest get 500 ms between them. The time left is clamped
    // at zero, so late lines are only polled.
    ~EndingLines() override {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(DriveSession::line_end_wait_ms);
        for (auto& line : lines_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (!line->worker->wait_ended(std::max(left, std::chrono::milliseconds(0))))
                // Still in a request past every time-out: the process ends with it running,
                // so its memory must stay.
                new std::shared_ptr<DriveSession::Line>(std::move(line));
        }
    }

private:
    explicit EndingLines(QObject* app) : QObject(app) { setObjectName(QLatin1String(name)); }

    std::vector<std::shared_ptr<DriveSession::Line>> lines_;
};

// A job that failed leaves the line closed: the engineer starts again from the panel.
void close_after_failure(JobResult& result, ModbusClient& client) {
    if (!result.failed())
        return;
    client.Disconnect();
    result.line_open = false;
}

} // namespace


// Runs on the session's thread for every delivered result. line_ always follows the job. Only
// Connection jobs set connected_ from the line's open state and reset the poll counts; Line and
// Poll jobs leave connected_ alone.
template <typename Result> void DriveSession::take_back(Result& result, Track track) {
    line_ = result.line;
    if (track == Track::Connection) {
        connected_ = result.line_open;
        failed_polls_.clear();
    }
    if constexpr (std::is_same_v<Result, CaptureResult>) {
        // Matches the increment made in capture() before its post.
        --captures_out_;
        if (result.failed()) {
            // The line was lost during the capture and closed by it.
            connected_ = false;
            failed_polls_.clear();
        }
    }
    // Polls are counted per unit. A poll that is done resets its unit's count to 0. With
    // polls_before_giving_up at 3, three failures in a row count 1, 2, 3; the third resets the
    // count, marks the result lost and closes the line once.
    if constexpr (std::is_same_v<Result, PollResult>) {
        // Back after a disconnect or behind a whole-set exchange: says nothing of the line.
        result.stale = !connected_ || whole_set_busy();
        if (result.stale)
            return;
        int& failed = failed_polls_[result.line.unit];
        failed = result.done() ? 0 : failed + 1;
        result.failed_in_row = failed;
        if (failed >= polls_before_giving_up) {
            // The drive has been silent for several polls in a row: the line is lost, and
            // closed here, once, for every window.
            failed = 0;
            result.lost = true;
            // close() clears connected_ at once, so polls still in flight come back stale and do
            // not count again.
            close();
        }
    }
}

// The mailbox hands results over inline only in Synchronous mode; a worker thread is made only in
// Threaded mode.
DriveSession::DriveSession(Mode mode, QObject* parent)
    : QObject(parent), mode_(mode),
      mailbox_(std::make_shared<Mailbox>(this, mode == Mode::Synchronous)),
      line_state_(std::make_shared<Line>(mode == Mode::Threaded)) {}

DriveSession::~DriveSession() {
    stop();
}

void DriveSession::set_exchange_log(std::shared_ptr<ExchangeLog> log) {
    line_state_->client.set_exchange_log(std::move(log));
}

// Runs once; later calls return at the flag. The mailbox is shut before pending_ is cleared, so
// nothing more is queued, and anything already queued finds its id gone in deliver. After the Line
// is passed to EndingLines, line_state_ is empty, and every later post returns at stopped_ before
// using it.
void DriveSession::stop() {
    if (stopped_)
        return;
    stopped_ = true;
    mailbox_->shut();
    pending_.clear();
    whole_sets_out_ = 0;
    captures_out_ = 0;
    if (!line_state_->worker)
        return;
    // Without an application object there is no keeper, so the worker is stopped here instead.
    line_state_->worker->release();
    if (EndingLines* ending = EndingLines::of_application())
        ending->keep(std::move(line_state_));
    else
        line_state_->worker->stop();
}

// Returns an empty handle when the session has stopped or the worker does not take the job. Each
// job gets a fresh id in pending_. whole_sets_out_ counts whole-set jobs posted but not yet
// delivered, and take_back reads it through whole_set_busy() to mark polls stale.
template <typename Result>
JobHandle DriveSession::post(bool whole_set, Track track, QObject* receiver, Work<Result> work,
                             std::function<void(Result)> done) {
    if (stopped_)
        return {};
    const quint64 id = ++next_job_;
    pending_.insert(id);
    if (whole_set)
        ++whole_sets_out_;
    // Runs on the session's thread; `this` is alive there, for the mailbox shuts as it goes.
    auto deliver = [this, id, whole_set, track, to = Receiver(receiver),
                    done = std::move(done)](Result result) {
        // Cleared by stop(): the job's result goes nowhere.
        if (pending_.erase(id) == 0)
            return;
        // The count drops before take_back, so a whole-set job's own result is not treated as
        // being behind itself.
        if (whole_set)
            --whole_sets_out_;
        take_back(result, track);
        if (to.alive() && done)
            done(std::move(result));
    };

    // Runs the job and delivers it inside this call. The flag is created here and no one else
    // holds it before the job has ended.
    if (mode_ == Mode::Synchronous) {
        const auto flag = std::make_shared<CancelFlag>();
        deliver(work(line_state_->client, line_state_->state, *flag));
        return JobHandle(flag);
    }
    auto flag = line_state_->worker->post(
        [work = std::move(work), deliver = std::move(deliver), mailbox = mailbox_,
         state = &line_state_->state](ModbusClient& client, const CancelFlag& cancel) {
            // The result is moved into the queued call, so the worker's copy does not have to
            // outlive the job. `state` points into the Line, which also owns the worker that runs
            // this.
            mailbox->send([deliver, result = work(client, *state, cancel)] { deliver(result); });
        });
    // The worker refused the job: the bookkeeping done above is undone, so nothing waits for a
    // result that will not come.
    if (!flag) {
        pending_.erase(id);
        if (whole_set)
            --whole_sets_out_;
        return {};
    }
    return JobHandle(std::move(flag));
}

// Each of the three progress callbacks is wrapped to run on the session's thread, and only while
// the receiver is alive. Each wrapper keeps its own copy of the callback it calls.
Progress DriveSession::relay(const Progress& progress, QObject* receiver) const {
    const auto on_session = [mailbox = mailbox_, to = Receiver(receiver)](std::function<void()> f) {
        mailbox->send([to, f = std::move(f)] {
            if (to.alive())
                f();
        });
    };
    return {[on_session, step = progress.step] { on_session(step); },
            [on_session, restart = progress.restart] { on_session(restart); },
            [on_session, count = progress.count](int done, int total) {
                on_session([count, done, total] { count(done, total); });
            }};
}

// An empty report gives a no-op. The value is copied into the queued call, since the reference
// passed on the worker's thread does not outlive that call.
template <typename Value>
std::function<void(const Value&)>
DriveSession::relay(std::function<void(const Value&)> report, QObject* receiver) const {
    if (!report)
        return [](const Value&) {};
    return [mailbox = mailbox_, to = Receiver(receiver), report](const Value& value) {
        mailbox->send([to, report, value] {
            if (to.alive())
                report(value);
        });
    };
}

// Replaces only the registers; the comm settings stay as they were.
void DriveSession::use_registers(const SeriesRegisters& registers) {
    registers_ = registers;
}

void DriveSession::use_series(const DriveSeries& series) {
    registers_ = series.registers;
    comm_ = series.comm;
}

// Until use_registers or use_series is called, the QMR series' registers apply; comm() below falls
// back to the QMR series in the same way.
const SeriesRegisters& DriveSession::registers() const {
    return registers_ ? *registers_ : qmr_series().registers;
}

const SeriesComm& DriveSession::comm() const {
    return comm_ ? *comm_ : qmr_series().comm;
}

// A series recognised from the records switches the session's registers and comm before the post,
// so the jobs posted after this one use them. single_reads_ is read now, at post time, not when
// the job runs.
JobHandle DriveSession::connect(const LineSettings& line, ParamRecords records, QObject* receiver,
                                std::function<void(ReadResult)> done, Progress progress) {
    if (const DriveSeries* series = series_of(records))
        use_series(*series);
    return post<ReadResult>(
        true, Track::Connection, receiver,
        [line, records = std::move(records), progress = relay(progress, receiver),
         single = single_reads_](ModbusClient& client, LineState& state,
                                 const CancelFlag& cancel) {
            ReadResult result;
            result.records = records;
            run_job(result, client, [&] {
                stop_if_cancelled(&cancel);
                state.blocks_refused = false; // a new line: the drive may be another one
                client.Connect(line);
                ReadOptions options{!single, &cancel, &state.blocks_refused};
                // Nothing may answer at this address: the engineer hears so at once.
                options.first_contact = true;
                // first_contact lets a read that gets no answer at all fail at once.
                read_all_params(result.records, client, progress, options);
                // Limits are applied to the values as read, and again once those values have been
                // taken as the base.
                apply_dependent_limits(result.records, MissingCode::Fail);
                // The drive's values are the base for editing.
                take_device_values(result.records);
                apply_dependent_limits(result.records, MissingCode::Fail);
            });
            if (!result.done()) {
                // Half a set is no base for editing.
                client.Disconnect();
                result.line_open = false;
            }
            return result;
        },
        std::move(done));
}

// Only opens the line, with no read. Being on the Connection track, it still sets connected_ from
// whether the open succeeded.
JobHandle DriveSession::open(const LineSettings& line, QObject* receiver,
                             std::function<void(JobResult)> done) {
    return post<JobResult>(false, Track::Connection, receiver,
                           [line](ModbusClient& client, LineState& state, const CancelFlag&) {
                               JobResult result;
                               run_job(result, client, [&] {
                                   state.blocks_refused = false;
                                   client.Connect(line);
                               });
                               return result;
                           },
                           std::move(done));
}

// The one attempt and the forgotten refusal let the drive's block reads be tried again.
JobHandle DriveSession::readAll(ParamRecords records, QObject* receiver,
                                std::function<void(ReadResult)> done, Progress progress) {
    // Read as if set up from the panel again.
    return read_set(true, 1, std::move(records), receiver, std::move(done), std::move(progress));
}

JobHandle DriveSession::readBack(ReadBack after, ParamRecords records, QObject* receiver,
                                 std::function<void(ReadResult)> done, Progress progress) {
    // Two attempts after a write, three for any other read-back.
    return read_set(false, after == ReadBack::AfterWrite ? 2 : 3, std::move(records), receiver,
                    std::move(done), std::move(progress));
}

// The records carry over from one attempt to the next, so values read before a failure are kept.
// Retrying stops at the first attempt that does not fail. With attempts = 2, a failed first read
// restarts the progress and reads again; if both fail, the line is closed.
JobHandle DriveSession::read_set(bool forget_refusal, int attempts, ParamRecords records,
                                 QObject* receiver, std::function<void(ReadResult)> done,
                                 Progress progress) {
    return post<ReadResult>(
        true, Track::Connection, receiver,
        [forget_refusal, attempts, records = std::move(records),
         progress = relay(progress, receiver),
         single = single_reads_](ModbusClient& client, LineState& state,
                                 const CancelFlag& cancel) {
            if (forget_refusal)
                state.blocks_refused = false;
            ReadResult result;
            result.records = records;
            // What the engineer has not changed follows the drive, also where the read stops.
            const std::vector<bool> untouched = untouched_values(records);
            for (int attempt = 1; attempt <= attempts; ++attempt) {
                result = ReadResult{{}, std::move(result.records)};
                if (attempt > 1)
                    progress.restart();
                run_job(result, client, [&] {
                    {
                        // The scope guard runs follow_drive also when read_whole_set throws,
                        // before the exception reaches run_job.
                        const auto follow =
                            qScopeGuard([&] { follow_drive(result.records, untouched); });
                        read_whole_set(result.records, client, progress,
                                       {!single, &cancel, &state.blocks_refused},
                                       MissingCode::Fail);
                    }
                    apply_dependent_limits(result.records, MissingCode::Fail);
                });
                if (!result.failed())
                    break;
            }
            close_after_failure(result, client);
            return result;
        },
        std::move(done));
}

// A Line-track job: it sends no request and does not change connected_. The backup is stored under
// the port and unit the client is set to when the job runs. A save error goes into why_not without
// failing the job.
JobHandle DriveSession::backup(CodeList codes, ParamRecords records, QObject* receiver,
                               std::function<void(BackupResult)> done, QString tag,
                               BackupStore::Kind kind) {
    return post<BackupResult>(
        false, Track::Line, receiver,
        [codes = std::move(codes), records = std::move(records), tag = std::move(tag),
         kind](ModbusClient& client, LineState&, const CancelFlag& cancel) {
            BackupResult result;
            run_job(result, client, [&] {
                stop_if_cancelled(&cancel);
                const BackupStore store({}, tag);
                const LineSettings line = client.settings();
                const BackupStore::Saved saved = store.save(codes, records, line.port, line.unit,
                                                            QDateTime::currentDateTimeUtc(), kind);
                result.path = saved.path;
                result.why_not = saved.error;
                result.folder = store.dir();
                stop_if_cancelled(&cancel); // what follows the backup is not sent
            });
            return result;
        },
        std::move(done));
}

// AddressTaken is caught inside the work, so the job ends normally and the caller reads
// address_taken and error from the result.
JobHandle DriveSession::writeChanged(ParamRecords records, QObject* receiver,
                                     std::function<void(WriteResult)> done, Progress progress) {
    return post<WriteResult>(
        true, Track::Connection, receiver,
        [records = std::move(records), progress = relay(progress, receiver)](
            ModbusClient& client, LineState&, const CancelFlag& cancel) {
            WriteResult result;
            result.records = records;
            run_job(result, client, [&] {
                try {
                    guarded_write(
                        result.records, client, progress,
                        [&](const QString& text, const QString& detail) {
                            result.reports.emplace_back(text, detail);
                        },
                        &cancel, &result.written);
                } catch (const AddressTaken& e) {
                    result.address_taken = e.address();
                    result.error = e.message();
                }
            });
            close_after_failure(result, client);
            // A lost line is closed even where the job did not fail.
            if (result.written.line_lost) {
                // The drive stopped answering: the line is lost, and closed here.
                client.Disconnect();
                result.line_open = false;
            }
            return result;
        },
        std::move(done));
}

JobHandle DriveSession::probeFactoryAddress(std::vector<DriveFingerprint::Register> registers,
                                            QObject* receiver,
                                            std::function<void(ProbeResult)> done) {
    // Taken from the session's series at post time, like the comm copied into the job.
    const int probe = this->registers().probe_register();
    return post<ProbeResult>(
        false, Track::Line, receiver,
        [registers = std::move(registers), probe, comm = comm()](ModbusClient& client, LineState&,
                                                                 const CancelFlag& cancel) {
            ProbeResult result;
            run_job(result, client, [&] {
                result.found = probe_factory_address(client, registers, probe, &cancel, comm);
            });
            return result;
        },
        std::move(done));
}

// Only an answer from another drive closes the line. Other failures leave it as the reset left it,
// because close_after_failure is called only for other_drive.
JobHandle DriveSession::factoryReset(QObject* receiver, std::function<void(ResetResult)> done,
                                     ResetIdentity identity) {
    return post<ResetResult>(
        true, Track::Connection, receiver,
        [identity = std::move(identity), fixed = registers(),
         comm = comm()](ModbusClient& client, LineState&, const CancelFlag& cancel) {
            ResetResult result;
            run_job(result, client, [&] {
                try {
                    const ResetCheck check = checked_reset(client, fixed, comm, identity, &cancel);
                    result.reply_lost = check.reply_lost;
                    result.identity_unchecked = check.identity_unchecked;
                } catch (const OtherDrive&) {
                    result.other_drive = true;
                    // Rethrown so that run_job records the job as failed, which
                    // close_after_failure needs.
                    throw;
                }
            });
            // Whatever answers there is not known to be the drive: nothing more goes to it.
            if (result.other_drive)
                close_after_failure(result, client);
            return result;
        },
        std::move(done));
}

// Takes no cancel, since a poll is one short exchange. The registers are those of the session at
// post time.
JobHandle DriveSession::poll(QObject* receiver, std::function<void(PollResult)> done) {
    return post<PollResult>(
        false, Track::Poll, receiver,
        [single = single_reads_, registers = registers()](ModbusClient& client, LineState& state,
                                                          const CancelFlag&) {
            PollResult result;
            run_job(result, client, [&] {
                result.live = read_live_sample(client, registers,
                                               {!single, nullptr, &state.blocks_refused});
            });
            return result;
        },
        std::move(done));
}

JobHandle DriveSession::readHistory(const DriveSeries& series, QObject* receiver,
                                    std::function<void(HistoryResult)> done) {
    // The history's registers alone, in register order, so that each run of consecutive ones
    // goes in one request; what the job needs is copied here, the series staying with the caller.
    std::optional<SeriesHistory> history = series.history;
    ParamRecords records;
    if (history) {
        std::vector<const ParamDef*> defs;
        for (const QString& code : history->codes())
            if (const ParamDef* def = series.find(code))
                defs.push_back(def);
        std::sort(defs.begin(), defs.end(),
                  [](const ParamDef* a, const ParamDef* b) { return a->address < b->address; });
        for (const ParamDef* def : defs)
            records.insert(def->code, def->record());
    }
    return post<HistoryResult>(
        false, Track::Line, receiver,
        [history = std::move(history), records = std::move(records), single = single_reads_](
            ModbusClient& client, LineState& state, const CancelFlag& cancel) mutable {
            HistoryResult result;
            run_job(result, client, [&] {
                if (!history)
                    throw std::runtime_error(
                        QStringLiteral("серия ПЧ не описывает журнал ошибок").toStdString());
                read_all_params(records, client, Progress{},
                                {!single, &cancel, &state.blocks_refused});
                result.snapshot = HistorySnapshot::from_values(
                    *history,
                    [&](const QString& code) -> std::optional<quint16> {
                        if (!records.contains(code))
                            return std::nullopt;
                        return records.at(code).device_value;
                    },
                    QDateTime::currentDateTimeUtc(), {});
            });
            return result;
        },
        std::move(done));
}

// With no control given, a new one is made. capture_control_ keeps a weak reference, so run() can
// hand commands to the capture while it runs without keeping the control alive.
JobHandle DriveSession::capture(CaptureSettings settings, std::shared_ptr<CaptureControl> control,
                                QObject* receiver, std::function<void(CaptureResult)> done,
                                std::function<void(const CaptureProgress&)> progress,
                                std::function<void(const CaptureShot&)> shot) {
    CaptureRun::Callbacks callbacks{relay(std::move(progress), receiver),
                                    relay(std::move(shot), receiver)};
    if (!control)
        control = std::make_shared<CaptureControl>();
    capture_control_ = control;
    ++captures_out_; // before the post: a synchronous session hands the result back within it
    JobHandle handle = post<CaptureResult>(
        false, Track::Line, receiver,
        [settings = std::move(settings), control = std::move(control), callbacks,
         single = single_reads_, registers = registers()](ModbusClient& client, LineState& state,
                                                          const CancelFlag& cancel) {
            CaptureResult result;
            run_job(result, client, [&] {
                CaptureRun run(client, registers, settings, !single, &state.blocks_refused,
                               control.get(), &cancel, callbacks);
                result.capture = run.run();
                // A capture that stopped on an error fails the job, and the line is then closed.
                if (result.capture.failure)
                    std::rethrow_exception(result.capture.failure);
            });
            close_after_failure(result, client);
            return result;
        },
        std::move(done));
    if (!handle.valid())
        --captures_out_;
    return handle;
}

// A poll of any line from the session's one client, for example while scanning addresses. The line
// is opened again only when it is closed, or when it differs in something other than the unit.
// Open at unit 1 and asked for unit 5 on the same port and format, `open_at` becomes equal to
// `line`, and only the unit changes.
JobHandle DriveSession::pollAt(const LineSettings& line, const SeriesRegisters& registers,
                               QObject* receiver, std::function<void(PollResult)> done) {
    return post<PollResult>(
        false, Track::Line, receiver,
        [line, single = single_reads_, registers](
            ModbusClient& client, LineState& state, const CancelFlag& cancel) {
            PollResult result;
            run_job(result, client, [&] {
                stop_if_cancelled(&cancel);
                LineSettings open_at = client.settings();
                open_at.unit = line.unit;
                if (!client.Connected() || open_at != line) {
                    state.blocks_refused = false;
                    client.Connect(line);
                } else if (client.settings().unit != line.unit) {
                    client.ChangeUnit(quint8(line.unit));
                }
                result.live = read_live_sample(client, registers,
                                               {!single, nullptr, &state.blocks_refused});
            });
            // Only a port that cannot be opened or a line error closes the line. A drive that
            // stays silent leaves it open for the next address.
            if (result.failed() && result.exception) {
                try {
                    std::rethrow_exception(result.exception);
                } catch (const ModbusError& e) {
                    // The port itself: opened again at the next poll.
                    if (e.kind() == ModbusError::Kind::PortOpen ||
                        e.kind() == ModbusError::Kind::LineError)
                        close_after_failure(result, client);
                } catch (...) {
                }
            }
            return result;
        },
        std::move(done));
}

JobHandle DriveSession::run(quint16 command, QObject* receiver,
                            std::function<void(JobResult)> done) {
    // While a capture runs, the command goes through the capture's control instead of a job of its
    // own. The result uses the session's line at this time and counts the line as open. If
    // send_run refuses, the command falls through to a normal job.
    if (const auto control = capture_control_.lock(); control && capturing() && !stopped_) {
        const auto back = relay(std::function<void(const JobResult&)>(
                                    [done](const JobResult& result) {
                                        if (done)
                                            done(result);
                                    }),
                                receiver);
        auto flag = std::make_shared<CancelFlag>();
        // This path bypasses post(), so it is not in pending_. After stop() the shut mailbox drops
        // the reply.
        if (control->send_run({command, [back, line = line_](std::exception_ptr error) {
                                   JobResult result;
                                   set_outcome(result, error);
                                   result.line = line;
                                   result.line_open = true;
                                   back(result);
                               }}))
            return JobHandle(std::move(flag));
    }
    return post<JobResult>(
        false, Track::Line, receiver,
        [command, registers = registers()](ModbusClient& client, LineState&, const CancelFlag&) {
            JobResult result;
            run_job(result, client, [&] { send_run_command(client, registers, command); });
            return result;
        },
        std::move(done));
}

// connected_ is cleared here, on the session's thread, before the disconnect runs. Polls still in
// flight therefore come back stale, and the Line track keeps take_back from setting connected_
// again.
JobHandle DriveSession::close(QObject* receiver, std::function<void(JobResult)> done) {
    connected_ = false;
    failed_polls_.clear();
    return post<JobResult>(false, Track::Line, receiver,
                           [](ModbusClient& client, LineState&, const CancelFlag&) {
                               JobResult result;
                               run_job(result, client, [&] { client.Disconnect(); });
                               return result;
                           },
                           std::move(done));
}

// The caller's SearchRun decides the plan and drives a DriveSearch made per job on the worker's
// thread. Cancel reaches the search through the cancelled callback. The found and progress
// callbacks are relayed to the session's thread.
JobHandle DriveSession::search(SearchRun search, QObject* receiver,
                               std::function<void(SearchResult)> done,
                               std::function<void(const SearchProgress&)> progress,
                               std::function<void(const DriveFound&)> found) {
    connected_ = false;
    return post<SearchResult>(
        false, Track::Line, receiver,
        [search = std::move(search), progress = relay(std::move(progress), receiver),
         found = relay(std::move(found), receiver)](ModbusClient& client, LineState&,
                                                     const CancelFlag& cancel) {
            SearchCallbacks callbacks;
            callbacks.cancelled = [&cancel] { return cancel.cancelled(); };
            callbacks.progress = progress;
            callbacks.found = found;
            SearchResult result;
            run_job(result, client, [&] {
                DriveSearch drive_search(client, callbacks);
                result.found = search(drive_search);
            });
            // A cancelled search returns normally, so run_job marks it done. It is recorded as
            // cancelled here instead.
            if (result.done() && result.found.cancelled)
                result.outcome = JobOutcome::Cancelled;
            return result;
        },
        std::move(done));
}
