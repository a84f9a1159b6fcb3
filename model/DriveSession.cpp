/*
 * Runs the panel's Modbus jobs on one ModbusClient, either at once on the caller's thread or
 * queued on a LineWorker thread. Each public method posts a job that works the line and returns a
 * Deliver closure. post hands that closure back on the session's side, where it updates line_,
 * connected_ and the failed-poll counts, then calls the receiver's callback if the receiver still
 * lives. pending_ lets stop() drop results still on their way. whole_sets_out_ counts whole-set
 * jobs, so that polls answered meanwhile are marked stale. Progress and search reports from a job
 * reach the receiver through send.
 */
#include "DriveSession.h"

#include "modbus/ModbusClient.h"
#include "model/DependentLimits.h"
#include "model/LineMove.h"
#include "model/LineWorker.h"
#include "model/ParamSet.h"

#include <QMetaObject>

// Lives as long as the session and is passed by reference to every job, on whichever thread runs
// it.
struct DriveSession::LineState {
    // Set once the drive refuses a block read; every register is then read on its own until
    // the line is set up again.
    bool blocks_refused = false;
};

namespace {

// Fills in how a job ended from what it threw; a job that returned normally is done.
void set_outcome(JobResult& result, const std::exception_ptr& error) {
    if (!error)
        return;
    // OperationCancelled makes the job Cancelled and keeps no error. Any other exception makes it
    // Failed and keeps the exception, with what() as the error text when it is a std::exception.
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
    std::exception_ptr error;
    try {
        work();
    } catch (...) {
        error = std::current_exception();
    }
    set_outcome(result, error);
    // Read after the work whether it returned or threw, so a failed job still reports the line as
    // it left it.
    result.line = client.settings();
    result.line_open = client.Connected();
}

// Whole-set read at the line in use, as after any change: the dependent limits follow the
// edited values.
void read_whole_set(ParamRecords& records, ModbusClient& client, const Progress& progress,
                    bool single_reads, bool& blocks_refused, const CancelFlag& cancel) {
    stop_if_cancelled(&cancel);
    // Reopens the line at the settings it already has. The limits are derived only after the whole
    // set is read.
    client.Connect(client.settings());
    read_all_params(records, client, progress, {!single_reads, &cancel, &blocks_refused});
    apply_dependent_limits(records, MissingCode::Fail);
}

// A job that failed leaves the line closed: the engineer starts again from the panel.
void close_after_failure(JobResult& result, ModbusClient& client) {
    // Acts only when the result reports failure. It then also records the line as closed, so a
    // Track::Connection delivery clears connected_.
    if (!result.failed())
        return;
    client.Disconnect();
    result.line_open = false;
}

} // namespace

// The closure always stores the line the job left. With Track::Connection it also takes the job's
// open state as connected_ and forgets the failed-poll counts; Track::Line jobs leave connected_
// as it was. The result reaches done only while the receiver is alive.
template <typename Result>
DriveSession::Deliver DriveSession::hand_back(Result result, const Receiver& to,
                                              std::function<void(Result)> done, Track track) {
    return [this, result = std::move(result), to, done = std::move(done), track]() mutable {
        line_ = result.line;
        if (track == Track::Connection) {
            connected_ = result.line_open;
            failed_polls_.clear();
        }
        if (to.alive() && done)
            done(std::move(result));
    };
}

// Only Threaded mode gets a worker. In Synchronous mode post runs each job on the caller's thread.
DriveSession::DriveSession(Mode mode, QObject* parent)
    : QObject(parent), mode_(mode), client_(std::make_unique<ModbusClient>()),
      state_(std::make_unique<LineState>()) {
    if (mode_ == Mode::Threaded)
        worker_ = std::make_unique<LineWorker>(*client_);
}

DriveSession::~DriveSession() {
    stop();
}

void DriveSession::set_exchange_log(std::shared_ptr<ExchangeLog> log) {
    client_->set_exchange_log(std::move(log));
}

// Only the first call acts. Clearing pending_ makes handed_back drop every result still on its
// way, and the whole-set count restarts at zero. Later posts are refused.
void DriveSession::stop() {
    if (stopped_)
        return;
    stopped_ = true;
    if (worker_)
        worker_->stop();
    pending_.clear();
    whole_sets_out_ = 0;
}

// Returns an empty handle once stopped. Each job gets a new id in pending_, and a whole-set job
// raises whole_sets_out_ until its result is handed back.
JobHandle DriveSession::post(bool whole_set, Job job) {
    if (stopped_)
        return {};
    const quint64 id = ++next_job_;
    pending_.insert(id);
    if (whole_set)
        ++whole_sets_out_;
    const auto handed_back = [this, id, whole_set](const Deliver& deliver) {
        // Cleared by stop(): the job's result goes nowhere.
        if (pending_.erase(id) == 0)
            return;
        if (whole_set)
            --whole_sets_out_;
        // An empty Deliver only settles the bookkeeping above.
        if (deliver)
            deliver();
    };

    // Job and delivery both finish before post returns. The flag is new and held by no one during
    // the run, so nothing can cancel it.
    if (mode_ == Mode::Synchronous) {
        const auto flag = std::make_shared<CancelFlag>();
        handed_back(job(*client_, *state_, *flag));
        return JobHandle(flag);
    }
    // The job writes its Deliver into this shared slot on the worker thread. The completion
    // callback, posted with the session as context, hands it back. If the slot is still empty,
    // only the bookkeeping happens.
    auto deliver = std::make_shared<Deliver>();
    LineState* state = state_.get();
    auto flag = worker_->post(
        [job = std::move(job), deliver, state](ModbusClient& client, const CancelFlag& cancel) {
            *deliver = job(client, *state, cancel);
        },
        this, [handed_back, deliver](std::exception_ptr) { handed_back(*deliver); });
    // A null flag means the worker took no job. The id and whole-set count are settled at once,
    // and the caller gets an empty handle.
    if (!flag) {
        handed_back({});
        return {};
    }
    return JobHandle(std::move(flag));
}

// An empty callback is dropped. Otherwise it runs directly in Synchronous mode, or is queued to
// this object's thread, so calls made on the worker thread run there. Aliveness is checked when
// the callback runs, not when it is sent.
void DriveSession::send(const Receiver& to, std::function<void()> callback) {
    if (!callback)
        return;
    if (mode_ == Mode::Synchronous) {
        if (to.alive())
            callback();
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [to, callback = std::move(callback)] {
            if (to.alive())
                callback();
        },
        Qt::QueuedConnection);
}

// Each progress call a job makes goes through send. done and total are copied into the queued
// call.
Progress DriveSession::relay(const Progress& progress, const Receiver& to) {
    return {[this, to, step = progress.step] { send(to, step); },
            [this, to, restart = progress.restart] { send(to, restart); },
            [this, to, count = progress.count](int done, int total) {
                send(to, [count, done, total] { count(done, total); });
            }};
}

// The only job that both sets up a line and reads the drive's values as the editing base. The
// limits are derived before and again after take_device_values, because the rules read edited
// values.
JobHandle DriveSession::connect(const LineSettings& line, ParamRecords records, QObject* receiver,
                                std::function<void(ReadResult)> done, Progress progress) {
    return post(true,
                [this, line, records = std::move(records), to = Receiver(receiver),
                 done = std::move(done), progress = relay(progress, Receiver(receiver)),
                 single = single_reads_](ModbusClient& client, LineState& state,
                                         const CancelFlag& cancel) mutable -> Deliver {
                    ReadResult result;
                    result.records = std::move(records);
                    run_job(result, client, [&] {
                        stop_if_cancelled(&cancel);
                        state.blocks_refused = false; // a new line: the drive may be another one
                        client.Connect(line);
                        read_all_params(result.records, client, progress,
                                        {!single, &cancel, &state.blocks_refused});
                        apply_dependent_limits(result.records, MissingCode::Fail);
                        // The drive's values are the base for editing.
                        take_device_values(result.records);
                        apply_dependent_limits(result.records, MissingCode::Fail);
                    });
                    // Both the line and the result are marked closed, so the delivery clears
                    // connected_.
                    if (!result.done()) {
                        // Half a set is no base for editing.
                        client.Disconnect();
                        result.line_open = false;
                    }
                    return hand_back(std::move(result), to, std::move(done), Track::Connection);
                });
}

// Opens the line without reading. It is not a whole-set job, so it does not mark polls stale.
// Because the line is new, block reads are allowed again.
JobHandle DriveSession::open(const LineSettings& line, QObject* receiver,
                             std::function<void(JobResult)> done) {
    return post(false,
                [this, line, to = Receiver(receiver), done = std::move(done)](
                    ModbusClient& client, LineState& state, const CancelFlag&) -> Deliver {
                    JobResult result;
                    run_job(result, client, [&] {
                        state.blocks_refused = false;
                        client.Connect(line);
                    });
                    return hand_back(std::move(result), to, std::move(done), Track::Connection);
                });
}

JobHandle DriveSession::readAll(ParamRecords records, QObject* receiver,
                                std::function<void(ReadResult)> done, Progress progress) {
    return post(true,
                [this, records = std::move(records), to = Receiver(receiver),
                 done = std::move(done), progress = relay(progress, Receiver(receiver)),
                 single = single_reads_](ModbusClient& client, LineState& state,
                                         const CancelFlag& cancel) mutable -> Deliver {
                    ReadResult result;
                    result.records = std::move(records);
                    run_job(result, client, [&] {
                        state.blocks_refused = false; // read as if set up from the panel again
                        read_whole_set(result.records, client, progress, single,
                                       state.blocks_refused, cancel);
                    });
                    // A failure closes the line, and Track::Connection then reports the session
                    // disconnected.
                    close_after_failure(result, client);
                    return hand_back(std::move(result), to, std::move(done), Track::Connection);
                });
}

JobHandle DriveSession::readBack(ReadBack after, ParamRecords records, QObject* receiver,
                                 std::function<void(ReadResult)> done, Progress progress) {
    // A read-back after a write gets two attempts; any other read-back gets three.
    const int attempts = after == ReadBack::AfterWrite ? 2 : 3;
    return post(true,
                [this, attempts, records = std::move(records), to = Receiver(receiver),
                 done = std::move(done), progress = relay(progress, Receiver(receiver)),
                 single = single_reads_](ModbusClient& client, LineState& state,
                                         const CancelFlag& cancel) mutable -> Deliver {
                    ReadResult result;
                    result.records = std::move(records);
                    for (int attempt = 1; attempt <= attempts; ++attempt) {
                        // Each attempt starts from a fresh result but keeps the records, so values
                        // from the last attempt carry over, and restart tells the receiver the
                        // count begins again. Unlike readAll, blocks_refused is kept: a drive that
                        // refused block reads is read register by register on retries too.
                        result = ReadResult{{}, std::move(result.records)};
                        if (attempt > 1)
                            progress.restart();
                        run_job(result, client, [&] {
                            read_whole_set(result.records, client, progress, single,
                                           state.blocks_refused, cancel);
                        });
                        // The loop ends at the first attempt that does not fail, and that
                        // attempt's result is handed back.
                        if (!result.failed())
                            break;
                    }
                    close_after_failure(result, client);
                    return hand_back(std::move(result), to, std::move(done), Track::Connection);
                });
}

JobHandle DriveSession::writeChanged(ParamRecords records, QObject* receiver,
                                     std::function<void(WriteResult)> done, Progress progress) {
    return post(true,
                [this, records = std::move(records), to = Receiver(receiver),
                 done = std::move(done), progress = relay(progress, Receiver(receiver))](
                    ModbusClient& client, LineState&, const CancelFlag& cancel) mutable -> Deliver {
                    WriteResult result;
                    result.records = std::move(records);
                    run_job(result, client, [&] {
                        try {
                            guarded_write(
                                result.records, client, progress,
                                [&](const QString& text, const QString& detail) {
                                    // Reports are kept in the order guarded_write gives them.
                                    result.reports.emplace_back(text, detail);
                                },
                                &cancel, &result.written);
                        } catch (const AddressTaken& e) {
                            result.address_taken = e.address();
                            result.error = e.message();
                        }
                    });
                    close_after_failure(result, client);
                    return hand_back(std::move(result), to, std::move(done), Track::Connection);
                });
}

// Whole-set job. Unlike the reads, a failure here is not followed by close_after_failure.
JobHandle DriveSession::factoryReset(QObject* receiver, std::function<void(JobResult)> done) {
    return post(true,
                [this, to = Receiver(receiver), done = std::move(done)](
                    ModbusClient& client, LineState&, const CancelFlag& cancel) -> Deliver {
                    JobResult result;
                    run_job(result, client, [&] { reset_to_factory(client, &cancel); });
                    return hand_back(std::move(result), to, std::move(done), Track::Connection);
                });
}

// Reads the status and the six live values with no cancel flag. Its delivery is built here rather
// than by hand_back, so a poll changes neither line_ nor connected_ except through close().
JobHandle DriveSession::poll(QObject* receiver, std::function<void(PollResult)> done) {
    return post(
        false,
        [this, to = Receiver(receiver), done = std::move(done), single = single_reads_](
            ModbusClient& client, LineState& state, const CancelFlag&) -> Deliver {
            PollResult result;
            run_job(result, client, [&] {
                const float status = read_drive_status(client);
                const std::array<float, 6> live =
                    read_live_values(client, {!single, nullptr, &state.blocks_refused});
                result.live = {status, live[0], live[1], live[2], live[3], live[4], live[5]};
            });
            return [this, result = std::move(result), to, done = std::move(done)]() mutable {
                // Back after a disconnect or behind a whole-set exchange: says nothing of the line.
                result.stale = !connected_ || whole_set_busy();
                if (!result.stale) {
                    // Only fresh results are counted, per unit address: a success resets the count
                    // to 0 and each failure adds 1. Reaching polls_before_giving_up marks the
                    // result lost and posts close(), which clears every count.
                    int& failed = failed_polls_[result.line.unit];
                    failed = result.done() ? 0 : failed + 1;
                    result.failed_in_row = failed;
                    if (failed >= polls_before_giving_up) {
                        // The drive has been silent for several polls in a row: stop asking.
                        failed = 0;
                        result.lost = true;
                        close();
                    }
                }
                if (to.alive() && done)
                    done(std::move(result));
            };
        });
}

// Track::Line: the command's outcome does not change connected_.
JobHandle DriveSession::run(quint16 command, QObject* receiver,
                            std::function<void(JobResult)> done) {
    return post(false,
                [this, command, to = Receiver(receiver), done = std::move(done)](
                    ModbusClient& client, LineState&, const CancelFlag&) -> Deliver {
                    JobResult result;
                    run_job(result, client, [&] { send_run_command(client, command); });
                    return hand_back(std::move(result), to, std::move(done), Track::Line);
                });
}

JobHandle DriveSession::close(QObject* receiver, std::function<void(JobResult)> done) {
    // connected_ drops before the job is queued, so polls already in flight come back stale and
    // cannot count as failures.
    connected_ = false;
    failed_polls_.clear();
    return post(false,
                [this, to = Receiver(receiver), done = std::move(done)](
                    ModbusClient& client, LineState&, const CancelFlag&) -> Deliver {
                    JobResult result;
                    run_job(result, client, [&] { client.Disconnect(); });
                    return hand_back(std::move(result), to, std::move(done), Track::Line);
                });
}

JobHandle DriveSession::search(SearchRun search, QObject* receiver,
                               std::function<void(SearchResult)> done,
                               std::function<void(const SearchProgress&)> progress,
                               std::function<void(const DriveFound&)> found) {
    // The search reconfigures the line, so the session counts as disconnected from here on.
    // Track::Line leaves it that way after the search too.
    connected_ = false;
    return post(false,
                [this, search = std::move(search), to = Receiver(receiver), done = std::move(done),
                 progress = std::move(progress), found = std::move(found)](
                    ModbusClient& client, LineState&, const CancelFlag& cancel) -> Deliver {
                    SearchCallbacks callbacks;
                    // Checked on the job's thread between tries. Progress and findings go through
                    // send to the receiver.
                    callbacks.cancelled = [&cancel] { return cancel.cancelled(); };
                    if (progress)
                        callbacks.progress = [this, to, progress](const SearchProgress& p) {
                            send(to, [progress, p] { progress(p); });
                        };
                    if (found)
                        callbacks.found = [this, to, found](const DriveFound& f) {
                            send(to, [found, f] { found(f); });
                        };
                    SearchResult result;
                    run_job(result, client, [&] {
                        // Built on this job's client; its guard puts the client's settings back
                        // when the search returns or throws.
                        DriveSearch drive_search(client, callbacks);
                        result.found = search(drive_search);
                    });
                    // A cancelled search returns normally with found.cancelled set, so its outcome
                    // is switched to Cancelled here.
                    if (result.done() && result.found.cancelled)
                        result.outcome = JobOutcome::Cancelled;
                    return hand_back(std::move(result), to, std::move(done), Track::Line);
                });
}
