#pragma once

#include "modbus/ExchangeLog.h"
#include "modbus/LineSettings.h"
#include "model/CancelFlag.h"
#include "model/DriveSearch.h"
#include "model/OrderedMap.h"
#include "model/ParamExchange.h"
#include "model/TrendStore.h"
#include "tables/ParamRecord.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class LineWorker;
class ModbusClient;

using ParamRecords = OrderedMap<ParamRecord>;

// One job given to a DriveSession. Cancelling it stops that job alone, before its next request;
// jobs of other windows go on. A default handle refers to nothing.
class JobHandle {
public:
    JobHandle() = default;
    explicit JobHandle(std::shared_ptr<CancelFlag> flag) : flag_(std::move(flag)) {}

    void cancel() const {
        if (flag_)
            flag_->cancel();
    }
    bool valid() const { return flag_ != nullptr; }

private:
    std::shared_ptr<CancelFlag> flag_;
};

// How a job came back.
enum class JobOutcome { Done, Cancelled, Failed };

// What every job hands back, by value.
struct JobResult {
    JobOutcome outcome = JobOutcome::Done;
    QString error;                // Failed: the cause, for the engineer
    std::exception_ptr exception; // Failed: what was thrown, for an exit code
    LineSettings line;            // the line in use afterwards: the drive may have moved
    bool line_open = false;       // the port is open afterwards

    bool done() const { return outcome == JobOutcome::Done; }
    bool cancelled() const { return outcome == JobOutcome::Cancelled; }
    bool failed() const { return outcome == JobOutcome::Failed; }
};

// connect(), readAll() and readBack(): the records as the read left them. A read that stopped
// (failed or cancelled) keeps the values it read before it stopped.
struct ReadResult : JobResult {
    ParamRecords records;
};

// writeChanged(): the records with the values read back, and "Ошибка записи" reports (title,
// detail) of registers that did not take their value.
struct WriteResult : JobResult {
    ParamRecords records;
    std::vector<std::pair<QString, QString>> reports;
    // What became of each parameter the write set out to send; `written.line_lost`: the write
    // stopped after lost requests in a row, and reading the set back would only wait longer.
    WriteOutcome written;
};

// poll(): the status and six live values. A poll that came back after the line was closed or
// behind a whole-set job tells nothing about the line; it is `stale` and counts for nothing.
// `lost`: the third failed poll in a row of this drive; the session has closed the line.
struct PollResult : JobResult {
    LiveValues live{};
    bool stale = false;
    int failed_in_row = 0;
    bool lost = false;
};

// search(): what the search found, tried and whether it was cancelled.
struct SearchResult : JobResult {
    SearchOutcome found;
};

// The owner of the line to one drive: its own ModbusClient, the thread that alone uses it
// (LineWorker), and how a session with the drive goes — connecting and reading the whole set,
// writing what changed with the read back after it, the factory reset, polling and giving up
// after three failed polls, run commands, the drive search, single or block reads and a drive
// that refuses blocks.
//
// Every call posts one job and returns at once with its handle. A job works on its own copy of
// the records and hands everything back by value to `done`, called on the session's thread
// (normally the UI thread) — unless `receiver` has gone by then, and never after the session
// itself has gone. Progress and search reports go the same way. While the session lives its
// line thread runs its jobs one at a time in the order posted; the destructor stops the thread
// before anything else of the session goes.
//
// A Synchronous session runs each job on the caller's thread before the call returns, with
// `done` called directly: qmr-cli uses the same flows this way, without an event loop.
class DriveSession : public QObject {
    Q_OBJECT
public:
    enum class Mode { Threaded, Synchronous };
    // Whole-set reads after a change, and how many attempts each gets before the line is given
    // up: two after a write, three after a factory reset.
    enum class ReadBack { AfterWrite, AfterReset };
    static constexpr int polls_before_giving_up = 3;

    explicit DriveSession(Mode mode = Mode::Threaded, QObject* parent = nullptr);
    ~DriveSession() override; // stop()
    DriveSession(const DriveSession&) = delete;
    DriveSession& operator=(const DriveSession&) = delete;

    // Every request of this session's client is recorded there; none, no record. Before the
    // first job.
    void set_exchange_log(std::shared_ptr<ExchangeLog> log);
    // One register per request from the next whole-set read on (the engineer's menu choice).
    void set_single_reads(bool single) { single_reads_ = single; }
    bool single_reads() const { return single_reads_; }

    // Opens the line at `line` and reads the whole set into a copy of `records` as connecting
    // does: the drive's values, copied into the edit column, the dependent limits derived from
    // them. Forgets a drive's refusal of block reads. Failed or cancelled, the line is closed.
    JobHandle connect(const LineSettings& line, ParamRecords records, QObject* receiver,
                      std::function<void(ReadResult)> done, Progress progress = {});
    // Opens the line at `line` and nothing more (qmr-cli's run, reset and monitor).
    JobHandle open(const LineSettings& line, QObject* receiver,
                   std::function<void(JobResult)> done);
    // Reads the whole set again at the line in use, the edit column kept and the dependent
    // limits derived from it; "Считать параметры". Forgets a drive's refusal of block reads.
    JobHandle readAll(ParamRecords records, QObject* receiver, std::function<void(ReadResult)> done,
                      Progress progress = {});
    // The read after a write or a reset: like readAll(), tried again on failure up to the
    // attempts `after` allows (the progress restarts for each). A read that still fails closes
    // the line.
    JobHandle readBack(ReadBack after, ParamRecords records, QObject* receiver,
                       std::function<void(ReadResult)> done, Progress progress = {});
    // Writes every changed record, read back, then PD00..PD02 last, the line following the drive
    // to the settings they select. A failure to reopen the line fails the job.
    JobHandle writeChanged(ParamRecords records, QObject* receiver,
                           std::function<void(WriteResult)> done, Progress progress = {});
    // Restores the drive's factory settings; the line follows it to 9600 bit/s, 8N1, address 1.
    JobHandle factoryReset(QObject* receiver, std::function<void(JobResult)> done);
    // The status and six live values.
    JobHandle poll(QObject* receiver, std::function<void(PollResult)> done);
    // Run command to the drive: 1 forward, 2 reverse, 6 stop.
    JobHandle run(quint16 command, QObject* receiver, std::function<void(JobResult)> done);
    // Closes the port, after everything posted before.
    JobHandle close(QObject* receiver = nullptr, std::function<void(JobResult)> done = {});

    // Searches for drives: `search` gets a DriveSearch on this session's client and makes its
    // runs; progress and finds come to `receiver` as they happen. The line is left closed at the
    // settings it had.
    using SearchRun = std::function<SearchOutcome(DriveSearch&)>;
    JobHandle search(SearchRun search, QObject* receiver, std::function<void(SearchResult)> done,
                     std::function<void(const SearchProgress&)> progress = {},
                     std::function<void(const DriveFound&)> found = {});

    // Known on the session's thread, as of the last result handed back.
    bool connected() const { return connected_; }
    const LineSettings& line() const { return line_; }
    // A job is posted and its result has not been handed back yet.
    bool busy() const { return !pending_.empty(); }
    // A whole-set job (connect, read, write, reset) is out.
    bool whole_set_busy() const { return whole_sets_out_ > 0; }

    // Cancels every job, waits for the request in flight and ends the line's thread. Nothing
    // more is handed back and nothing counts as busy afterwards; later calls do nothing.
    void stop();

private:
    struct LineState; // touched by the line's thread alone
    using Deliver = std::function<void()>;
    using Job = std::function<Deliver(ModbusClient&, LineState&, const CancelFlag&)>;

    // Who a result goes to: taken on the session's thread when the job is posted. No receiver
    // given: the session alone.
    struct Receiver {
        explicit Receiver(QObject* receiver) : pointer(receiver), given(receiver != nullptr) {}
        bool alive() const { return !given || !pointer.isNull(); }
        QPointer<QObject> pointer;
        bool given;
    };

    // What a result updates on the session's thread besides handing it back: the line in use,
    // or also whether the session is connected (as the job left the port) with the count of
    // failed polls started again.
    enum class Track { Line, Connection };
    template <typename Result>
    Deliver hand_back(Result result, const Receiver& to, std::function<void(Result)> done,
                      Track track);

    // Posts `job`; it runs on the line's thread and returns what hands its result back, which
    // then runs on the session's thread unless stop() came first.
    JobHandle post(bool whole_set, Job job);
    // Runs `callback` on the session's thread if `to` is still there by then.
    void send(const Receiver& to, std::function<void()> callback);
    // The caller's progress, called on the session's thread for a live receiver.
    Progress relay(const Progress& progress, const Receiver& to);

    Mode mode_;
    bool single_reads_ = false;
    bool connected_ = false;
    LineSettings line_;
    std::map<int, int> failed_polls_; // by drive address
    std::set<quint64> pending_;
    int whole_sets_out_ = 0;
    quint64 next_job_ = 0;
    bool stopped_ = false;
    std::shared_ptr<ExchangeLog> log_;
    std::unique_ptr<ModbusClient> client_;
    std::unique_ptr<LineState> state_;
    std::unique_ptr<LineWorker> worker_; // last: stopped first
};
