#pragma once

#include "modbus/ExchangeLog.h"
#include "modbus/LineSettings.h"
#include "model/files/BackupStore.h"
#include "model/base/CancelFlag.h"
#include "model/line/CaptureControl.h"
#include "model/line/CaptureRun.h"
#include "model/line/DriveSearch.h"
#include "model/series/DriveSeries.h"
#include "model/series/HistorySnapshot.h"
#include "model/line/LineMove.h"
#include "model/base/OrderedMap.h"
#include "model/line/ParamExchange.h"
#include "model/files/TrendStore.h"
#include "tables/ParamRecord.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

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
    // The address the write would have moved the drive to answers already: nothing was sent
    // (the job is Done, `error` says so). 0: no such refusal.
    int address_taken = 0;
};

// factoryReset(): how the reset went.
struct ResetResult : JobResult {
    bool reply_lost = false;    // its reply was lost; the drive was found at the factory settings
    QString identity_unchecked; // why the drive found there could not be told from another
    // The drive at the factory settings is another one, or cannot be told from another heard
    // on the line: nothing more was sent and the line is closed (the job failed).
    bool other_drive = false;
};

// probeFactoryAddress(): what answers at the address a reset would leave the drive at.
struct ProbeResult : JobResult {
    FactoryAddressProbe found;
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

// capture(): the recording and how each drive fared. A capture that lost the line fails and
// keeps what it recorded; the session has closed the line.
struct CaptureResult : JobResult {
    CaptureOutcome capture;
};

// search(): what the search found, tried and whether it was cancelled.
struct SearchResult : JobResult {
    SearchOutcome found;
};

// backup(): where the drive's set was saved, or why it was not.
struct BackupResult : JobResult {
    QString path;      // the backup written; empty when it was not
    QString why_not;   // why it could not be written
    QString folder;    // where backups go
};

// readHistory(): the drive's fault journal and totals as they are now.
struct HistoryResult : JobResult {
    HistorySnapshot snapshot;
};

// The owner of the line to one drive: its own ModbusClient, the thread that alone uses it
// (private to the session), and how a session with the drive goes — connecting and reading the
// whole set, writing what changed, the factory reset, the read back after a change, polling and
// giving up after three failed polls, run commands, the drive search, single or block reads and
// a drive that refuses blocks. The session alone decides that the line is lost and closes it;
// its results say so and windows show it.
//
// Every call posts one job and returns at once with its handle. A job works on its own copy of
// the records and hands everything back by value to `done`, called on the session's thread
// (normally the UI thread) — unless `receiver` has gone by then, and never after the session
// itself has gone. Progress and search reports go the same way. While the session lives its
// line thread runs its jobs one at a time in the order posted.
//
// Going (stop() or the destructor) never waits for the line: jobs are cancelled, and the port
// with its lock stays with the line's thread until the request in flight has ended (bounded by
// its own time-out), then closes. Such a line is kept by the application and awaited when the
// application object goes, at most `line_end_wait`.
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
    // Longest wait at the application's end for a line still finishing a request: a request
    // through a gateway takes up to 2,5 s.
    static constexpr int line_end_wait_ms = 3000;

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

    // The fixed registers (status, live values, run command, factory reset) of the drive's
    // series, for the jobs posted from now on. connect() takes them from its records' series;
    // qmr-cli's open() needs them set. Until either, QMR's.
    void use_registers(const SeriesRegisters& registers);
    // The same, and the series' communication parameters (the factory line a reset leaves the
    // drive at), for the jobs posted from now on. connect() takes both from its records' series.
    void use_series(const DriveSeries& series);

    // Opens the line at `line` and reads the whole set into a copy of `records` as connecting
    // does: the drive's values, copied into the edit column, the dependent limits derived from
    // them. Forgets a drive's refusal of block reads. Until the drive first replies, a request
    // left unanswered fails the connect at once (see ReadOptions::first_contact); afterwards a
    // lost reply is asked again as in any read. Failed or cancelled, the line is closed.
    JobHandle connect(const LineSettings& line, ParamRecords records, QObject* receiver,
                      std::function<void(ReadResult)> done, Progress progress = {});
    // Opens the line at `line` and nothing more (qmr-cli's run, reset and monitor).
    JobHandle open(const LineSettings& line, QObject* receiver,
                   std::function<void(JobResult)> done);
    // Reads the whole set again at the line in use; "Считать параметры". The edits not written
    // stay in the edit column, every other edited value follows the drive (follow_drive), and
    // the dependent limits are derived from the result. Forgets a drive's refusal of block reads.
    JobHandle readAll(ParamRecords records, QObject* receiver, std::function<void(ReadResult)> done,
                      Progress progress = {});
    // The read after a write or a reset: like readAll() (after a reset the values nobody edited
    // take the drive's factory values), tried again on failure up to the
    // attempts `after` allows (the progress restarts for each). A read that still fails closes
    // the line.
    JobHandle readBack(ReadBack after, ParamRecords records, QObject* receiver,
                       std::function<void(ReadResult)> done, Progress progress = {});
    // Saves the drive's values of `records` as a backup of the drive at the line in use (of
    // the plant drive `tag`, when given: see BackupStore), off the caller's thread (a slow disk
    // keeps the line waiting, never the window).
    JobHandle backup(CodeList codes, ParamRecords records, QObject* receiver,
                     std::function<void(BackupResult)> done, QString tag = {},
                     BackupStore::Kind kind = BackupStore::Kind::BeforeChange);
    // Writes every changed record, read back, then the communication parameters last, the line
    // following the drive to the settings they select. A new address is probed first and the
    // write refused when anything answers there (address_taken); a move of the drive is
    // confirmed at the old and the new settings before the job ends. A failure to reopen the line, or a move not
    // confirmed, fails the job.
    // A write that stopped after lost requests in a row (`written.line_lost`) closes the line.
    JobHandle writeChanged(ParamRecords records, QObject* receiver,
                           std::function<void(WriteResult)> done, Progress progress = {});
    // Asks whether anything answers at 9600 bit/s, 8N1, address 1 (through a gateway: address 1
    // behind it), where a reset would leave the drive, unless the drive is there already, as
    // long as any request on the line waits; the fingerprint `registers` of what answered.
    JobHandle probeFactoryAddress(std::vector<DriveFingerprint::Register> registers,
                                  QObject* receiver, std::function<void(ProbeResult)> done);
    // Restores the drive's factory settings; the line follows it to the series' factory line
    // (QMR: 9600 bit/s, 8N1, address 1).
    // The drive found there must be the one reset (its fingerprint, `identity`): another one
    // fails the job and closes the line.
    JobHandle factoryReset(QObject* receiver, std::function<void(ResetResult)> done,
                           ResetIdentity identity = {});
    // The status (NaN for a series without a status register) and six live values.
    JobHandle poll(QObject* receiver, std::function<void(PollResult)> done);
    // Reads the registers of the series' history (journal and totals) at the line in use, each
    // run of consecutive registers in one request and one register per request where the drive
    // refuses blocks (or single reads are chosen): a job of its own, never part of the poll. A
    // series without a history fails the job, nothing sent.
    JobHandle readHistory(const DriveSeries& series, QObject* receiver,
                          std::function<void(HistoryResult)> done);
    // Captures the live values at the line's full rate (see CaptureRun) until the recording is
    // full, `control` stops it or the handle is cancelled (both keep what was recorded). While
    // it runs it has the line: polls are not needed (its progress carries each drive's status)
    // and other jobs wait for its end. `progress` comes a few times a second, `shot` with each
    // full recording of a re-armed capture.
    JobHandle capture(CaptureSettings settings, std::shared_ptr<CaptureControl> control,
                      QObject* receiver, std::function<void(CaptureResult)> done,
                      std::function<void(const CaptureProgress&)> progress = {},
                      std::function<void(const CaptureShot&)> shot = {});
    // A capture is out.
    bool capturing() const { return captures_out_ > 0; }
    // The same of the drive at `line` of the series with `registers`, one of several a service
    // watches on this line: the port is opened at `line` unless it is open there already, and
    // the drive addressed. A drive
    // that does not answer leaves the line open for its neighbours and counts toward nothing
    // here (the caller keeps its own account); only a port that failed is closed.
    JobHandle pollAt(const LineSettings& line, const SeriesRegisters& registers, QObject* receiver,
                     std::function<void(PollResult)> done);
    // Run command to the drive: the series' value for forward, reverse or stop. A series
    // without run commands fails the job, nothing sent. While a capture runs, the capture sends
    // it between two samples rather than after its end.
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

    // Cancels every job and lets the line's thread end after the request in flight, without
    // waiting for it. Nothing more is handed back and nothing counts as busy afterwards; later
    // calls do nothing.
    void stop();

    struct Line;      // the client, what the line's thread knows of it, and the thread itself
    struct LineState; // touched by the line's thread alone
    class Mailbox;    // the way back from the line's thread, shut when the session goes

private:
    // Who a result goes to: taken on the session's thread when the job is posted. No receiver
    // given: the session alone.
    struct Receiver {
        explicit Receiver(QObject* receiver) : pointer(receiver), given(receiver != nullptr) {}
        bool alive() const { return !given || !pointer.isNull(); }
        QPointer<QObject> pointer;
        bool given;
    };

    // What a result updates on the session's thread besides handing it back: the line in use;
    // also whether the session is connected (as the job left the port) with the count of
    // failed polls started again; or, for a poll, the count of failed polls.
    enum class Track { Line, Connection, Poll };
    template <typename Result>
    using Work = std::function<Result(ModbusClient&, LineState&, const CancelFlag&)>;

    // Posts `work`; it runs on the line's thread, and its result is handed back on the
    // session's thread unless stop() came first.
    template <typename Result>
    JobHandle post(bool whole_set, Track track, QObject* receiver, Work<Result> work,
                   std::function<void(Result)> done);
    template <typename Result> void take_back(Result& result, Track track);
    // A whole-set read at the line in use, tried `attempts` times; `forget_refusal`: blocks are
    // asked again of a drive that refused them.
    JobHandle read_set(bool forget_refusal, int attempts, ParamRecords records, QObject* receiver,
                       std::function<void(ReadResult)> done, Progress progress);
    // The caller's progress, called on the session's thread for a live receiver.
    Progress relay(const Progress& progress, QObject* receiver) const;
    // `report` on the session's thread for a live receiver.
    template <typename Value>
    std::function<void(const Value&)> relay(std::function<void(const Value&)> report,
                                            QObject* receiver) const;

    const SeriesRegisters& registers() const;
    const SeriesComm& comm() const;

    Mode mode_;
    bool single_reads_ = false;
    std::optional<SeriesRegisters> registers_;
    std::optional<SeriesComm> comm_;
    bool connected_ = false;
    LineSettings line_;
    std::map<int, int> failed_polls_; // by drive address
    std::set<quint64> pending_;
    int whole_sets_out_ = 0;
    int captures_out_ = 0;
    std::weak_ptr<CaptureControl> capture_control_; // of the capture out, for run commands
    quint64 next_job_ = 0;
    bool stopped_ = false;
    std::shared_ptr<Mailbox> mailbox_;
    std::shared_ptr<Line> line_state_;
};
