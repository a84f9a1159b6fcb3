// The session that owns the line: results by value to whoever is still there, one job cancelled
// alone, a clean stop and shutdown with a job in flight, the poll and read-back policies.
#include "model/line/DriveSession.h"
#include "model/line/ParamSet.h"
#include "model/changes/WriteChanges.h"
#include "sim/DriveSim.h"

#include <QtTest>

#include <optional>

Q_DECLARE_METATYPE(DriveSim::Fault)
Q_DECLARE_METATYPE(DriveSim::Transport)

namespace {

LineSettings sim_line(const DriveSim& sim) {
    LineSettings line;
    line.port = sim.port();
    line.baud = 57600;
    line.parity = SerialParity::None;
    line.response_timeout_ms = 150;
    return line;
}

// Connects a session to the drive and waits for the whole set.
ParamRecords connect_and_wait(DriveSession& session, const DriveSim& sim) {
    std::optional<ReadResult> result;
    session.connect(sim_line(sim), qmr_param_set(), nullptr,
                    [&](ReadResult r) { result = std::move(r); });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000); }();
    return result ? result->records : ParamRecords{};
}

// A connect on the caller's thread, as qmr-cli makes it.
ReadResult connect_now(const LineSettings& line, ParamRecords records, bool single_reads = false) {
    DriveSession session(DriveSession::Mode::Synchronous);
    session.set_single_reads(single_reads);
    std::optional<ReadResult> result;
    session.connect(line, std::move(records), nullptr,
                    [&](ReadResult r) { result = std::move(r); });
    return result ? *result : ReadResult{};
}

std::optional<ModbusError::Kind> error_kind(const JobResult& result) {
    try {
        if (result.exception)
            std::rethrow_exception(result.exception);
    } catch (const ModbusError& e) {
        return e.kind();
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

class tst_drive_session : public QObject {
    Q_OBJECT

    std::unique_ptr<DriveSim> sim;

    void start_sim(int reply_delay_ms = 0,
                   DriveSim::Transport transport = DriveSim::Transport::Pty) {
        DriveSim::Options options;
        options.reply_delay_ms = reply_delay_ms;
        options.transport = transport;
        sim = std::make_unique<DriveSim>(options);
        sim->start();
    }

private slots:
    void init() { start_sim(); }
    void cleanup() { sim.reset(); }

    void connect_hands_back_a_copy_and_the_line() {
        DriveSession session;
        ParamRecords mine = qmr_param_set();
        sim->set_reg(0xF011, 77); // P017
        std::optional<ReadResult> result;
        QObject window;
        session.connect(sim_line(*sim), mine, &window,
                        [&](ReadResult r) { result = std::move(r); });
        QVERIFY(session.busy());
        QVERIFY(session.whole_set_busy());
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
        QVERIFY(result->done());
        QCOMPARE(result->records.at("P017").device_value, 77);
        QCOMPARE(result->records.at("P017").edited_value, 77); // the base for editing
        QCOMPARE(mine.at("P017").device_value, 0);             // the caller's own stay
        QCOMPARE(result->line, sim_line(*sim));
        QVERIFY(result->line_open);
        QVERIFY(session.connected());
        QCOMPARE(session.line(), sim_line(*sim));
        QVERIFY(!session.busy());
    }

    // Destroyed while a long read is on the line: it goes at once, the request in flight may
    // still finish, and after it nothing more goes to the drive and nothing is handed back to
    // anybody.
    void destroyed_with_a_slow_job_in_flight() {
        start_sim(20);
        int reports = 0;
        QObject window;
        std::size_t sent = 0;
        {
            DriveSession session;
            session.set_single_reads(true);
            session.connect(
                sim_line(*sim), qmr_param_set(), &window, [&](ReadResult) { ++reports; },
                Progress{[&] { ++reports; }, [&] { ++reports; }});
            QTRY_VERIFY(sim->requests().size() >= 3);
            reports = 0; // progress before the end counts for nothing here
            sent = sim->requests().size();
        }
        QVERIFY(sent < 304);
        // The one request on the line as the session went may still reach the drive; a second
        // would need another turn of the job, which the session's end has stopped.
        QTest::qWait(500);
        QVERIFY2(sim->requests().size() <= sent + 1,
                 qPrintable(QString::number(sim->requests().size() - sent)));
        QCOMPARE(reports, 0);
    }

    void stop_with_jobs_queued() {
        start_sim(20);
        DriveSession session;
        session.set_single_reads(true);
        int reports = 0;
        session.connect(sim_line(*sim), qmr_param_set(), nullptr, [&](ReadResult) { ++reports; });
        session.poll(nullptr, [&](PollResult) { ++reports; });
        session.run(6, nullptr, [&](JobResult) { ++reports; });
        QTRY_VERIFY(!sim->requests().empty());
        QVERIFY(session.busy());
        session.stop();
        QVERIFY(!session.busy());
        QVERIFY(!session.whole_set_busy());
        // Posted after the stop: refused, never counted.
        const JobHandle late = session.poll(nullptr, [&](PollResult) { ++reports; });
        QVERIFY(!late.valid());
        QVERIFY(!session.busy());
        QTest::qWait(200);
        QCOMPARE(reports, 0);
        for (const DriveSim::Request& r : sim->requests())
            QCOMPARE(r.function, 3); // the queued run command never went out
    }

    // Two windows each with a whole-set read on the line: cancelling one leaves the other's.
    void cancelling_one_job_leaves_another_data() {
        QTest::addColumn<bool>("cancel_first");
        QTest::newRow("the one in flight") << true;
        QTest::newRow("the one queued") << false;
    }
    void cancelling_one_job_leaves_another() {
        QFETCH(bool, cancel_first);
        start_sim(2);
        DriveSession session;
        const ParamRecords records = connect_and_wait(session, *sim);
        session.set_single_reads(true);
        QObject first_window, second_window;
        std::optional<ReadResult> first, second;
        const JobHandle a =
            session.readAll(records, &first_window, [&](ReadResult r) { first = std::move(r); });
        const JobHandle b =
            session.readAll(records, &second_window, [&](ReadResult r) { second = std::move(r); });
        QTRY_VERIFY(!sim->requests().empty());
        (cancel_first ? a : b).cancel();
        QTRY_VERIFY_WITH_TIMEOUT(first && second, 20000);
        QCOMPARE(first->cancelled(), cancel_first);
        QCOMPARE(first->done(), !cancel_first);
        QCOMPARE(second->cancelled(), !cancel_first);
        QCOMPARE(second->done(), cancel_first);
        QVERIFY(session.connected()); // a cancelled read keeps the line
    }

    // A window that goes while its job runs gets nothing; another window's result still comes.
    void a_window_gone_gets_nothing() {
        DriveSession session;
        connect_and_wait(session, *sim);
        auto gone = std::make_unique<QObject>();
        QObject stays;
        bool gone_called = false;
        std::optional<PollResult> kept;
        session.poll(gone.get(), [&](PollResult) { gone_called = true; });
        session.poll(&stays, [&](PollResult r) { kept = std::move(r); });
        gone.reset();
        QTRY_VERIFY(kept.has_value());
        QVERIFY(kept->done());
        QVERIFY(!gone_called);
    }

    // A drive that reads one register per request stays connected: once a block is refused,
    // by the connect's read or by a poll, every poll asks the live values one at a time; with
    // single reads chosen no block is asked at all.
    void a_drive_refusing_blocks_is_polled_value_by_value_data() {
        QTest::addColumn<bool>("connect_singly"); // the connect's read asks no block
        QTest::addColumn<bool>("poll_singly");
        QTest::addColumn<int>("blocks"); // asked by the polls
        QTest::newRow("refused at the connect") << false << false << 0;
        QTest::newRow("refused at the first poll") << true << false << 1;
        QTest::newRow("single reads chosen") << true << true << 0;
    }
    void a_drive_refusing_blocks_is_polled_value_by_value() {
        QFETCH(bool, connect_singly);
        QFETCH(bool, poll_singly);
        QFETCH(int, blocks);
        DriveSim::Options options;
        options.single_reads_only = true;
        sim = std::make_unique<DriveSim>(options);
        sim->start();
        DriveSession session;
        session.set_single_reads(connect_singly);
        connect_and_wait(session, *sim);
        QVERIFY(session.connected());
        session.set_single_reads(poll_singly);
        sim->set_reg(0x1002, 2300); // 230,0 V
        sim->set_reg(0x1007, 5000); // 50,00 Hz
        sim->clear_requests();
        std::vector<PollResult> polls;
        for (int i = 0; i < 4; ++i) {
            session.poll(nullptr, [&](PollResult r) { polls.push_back(std::move(r)); });
            QTRY_COMPARE(polls.size(), std::size_t(i + 1));
            QVERIFY2(polls.back().done(), qPrintable(polls.back().error));
            QCOMPARE(polls.back().live[1], 230.0f);
            QCOMPARE(polls.back().live[6], 50.0f);
        }
        QVERIFY(session.connected());
        int asked = 0;
        for (const DriveSim::Request& r : sim->requests())
            if (r.function == 3 && r.value > 1)
                ++asked;
        QCOMPARE(asked, blocks); // refused once at most, never asked again
    }

    // The third failed poll in a row gives the line up and closes it; one answer in between
    // starts the count again. A poll behind a whole-set job counts for nothing.
    void three_failed_polls_give_the_line_up() {
        DriveSession session;
        const ParamRecords records = connect_and_wait(session, *sim);
        std::vector<PollResult> polls;
        const auto poll = [&] {
            const std::size_t before = polls.size();
            session.poll(nullptr, [&](PollResult r) { polls.push_back(std::move(r)); });
            QTRY_COMPARE(polls.size(), before + 1);
        };
        sim->add_fault({DriveSim::FaultAction::NoReply, 3, 0x3000, 0, false, 0, 0});
        poll();
        poll();
        sim->clear_faults();
        poll();
        QCOMPARE(polls.back().failed_in_row, 0);
        sim->add_fault({DriveSim::FaultAction::NoReply, 3, 0x3000, 0, false, 0, 0});
        poll();
        poll();
        QVERIFY(!polls.back().lost);
        QCOMPARE(polls.back().failed_in_row, 2);
        QVERIFY(session.connected());
        poll();
        QVERIFY(polls.back().failed());
        QVERIFY(polls.back().lost);
        QVERIFY(!session.connected());
        QTRY_VERIFY(!session.busy()); // the close went out

        // A failed poll that comes back behind a read says nothing of the line.
        connect_and_wait(session, *sim);
        std::optional<ReadResult> read;
        session.poll(nullptr, [&](PollResult r) { polls.push_back(std::move(r)); });
        session.readAll(records, nullptr, [&](ReadResult r) { read = std::move(r); });
        QTRY_VERIFY_WITH_TIMEOUT(read.has_value(), 20000);
        QVERIFY(polls.back().failed());
        QVERIFY(polls.back().stale);
        QCOMPARE(polls.back().failed_in_row, 0);
        QVERIFY(!polls.back().lost);
        QVERIFY(session.connected());
    }

    // The read after a write gets two attempts, after a reset three; a read that still fails
    // closes the line.
    void read_back_attempts_data() {
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("failing");
        QTest::addColumn<bool>("done");
        QTest::newRow("write, one failure") << int(DriveSession::ReadBack::AfterWrite) << 1 << true;
        QTest::newRow("write, two failures")
            << int(DriveSession::ReadBack::AfterWrite) << 2 << false;
        QTest::newRow("reset, two failures")
            << int(DriveSession::ReadBack::AfterReset) << 2 << true;
        QTest::newRow("reset, three failures")
            << int(DriveSession::ReadBack::AfterReset) << 3 << false;
    }
    void read_back_attempts() {
        QFETCH(int, after);
        QFETCH(int, failing);
        QFETCH(bool, done);
        DriveSession session;
        const ParamRecords records = connect_and_wait(session, *sim);
        session.set_single_reads(true);
        sim->clear_requests();
        // Each attempt fails at its fifth register, lost twice (a single lost reply is asked
        // again): six requests an attempt.
        for (int k = 1; k <= failing; ++k) {
            sim->add_fault({DriveSim::FaultAction::NoReply, 3, -1, 6 * k - 1, true, 0, 0});
            sim->add_fault({DriveSim::FaultAction::NoReply, 3, -1, 6 * k, true, 0, 0});
        }
        int restarts = 0;
        std::optional<ReadResult> result;
        session.readBack(
            DriveSession::ReadBack(after), records, nullptr,
            [&](ReadResult r) { result = std::move(r); }, Progress{[] {}, [&] { ++restarts; }});
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
        QCOMPARE(result->done(), done);
        QCOMPARE(session.connected(), done);
        QCOMPARE(result->line_open, done);
        const int attempts = done ? failing + 1 : failing;
        QCOMPARE(restarts, attempts - 1);
        QCOMPARE(int(sim->requests().size()), 6 * failing + (done ? 304 : 0));
    }

    // The line in use after a write follows the drive to its new speed; the result says so and
    // so does the session.
    void write_follows_the_drive_and_says_so() {
        DriveSession session;
        ParamRecords records = connect_and_wait(session, *sim);
        records.at("PD00").edited_value = 6; // 19200 bit/s
        records.at("P017").edited_value = 123;
        std::optional<WriteResult> result;
        session.writeChanged(records, nullptr, [&](WriteResult r) { result = std::move(r); });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
        QVERIFY(result->done());
        QVERIFY(result->reports.empty());
        QCOMPARE(result->records.at("P017").device_value, 123);
        QCOMPARE(result->line.baud, 19200);
        QCOMPARE(session.line().baud, 19200);
        QCOMPARE(sim->line().baud, 19200);
        QCOMPARE(records.at("P017").edited_value, 123); // the caller's copy is untouched
        QVERIFY(records.at("P017").device_value != 123);
    }

    // "Отмена" pressed while a write's backup is being written: the write ends cancelled and
    // nothing is sent to the drive.
    void write_cancelled_during_its_backup_sends_nothing() {
        struct CancelAtBackup : ChangeQuestions {
            ChangeStage stage = ChangeStage::Read;
            WriteAnswer before_write(const WriteStep&) override { return WriteAnswer::Write; }
            bool confirm_reset(const ResetStep&) override { return true; }
            bool reset_despite_collision(const QString&) override { return false; }
            bool go_on_without_backup(const QString&, const QString&) override { return true; }
            Progress stage_started(ChangeStage s) override {
                stage = s;
                return {};
            }
            void stage_job(const JobHandle& job) override {
                if (stage == ChangeStage::Backup)
                    job.cancel();
            }
        } questions;
        DriveSession session;
        ParamRecords records = connect_and_wait(session, *sim);
        records.at("P017").edited_value = 123;
        sim->clear_requests();
        std::optional<ChangeResult> result;
        WriteChanges::start(session, records, questions, nullptr, {},
                            [&](ChangeResult r) { result = std::move(r); });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
        QCOMPARE(result->end, ChangeEnd::Cancelled);
        QVERIFY(result->cancelled());
        QVERIFY(sim->requests().empty());
        QVERIFY(sim->reg(0xF011) != 123);
    }

    // Nothing at the address: the connect fails at its first request, neither asked again nor
    // read register by register.
    void a_silent_address_fails_at_its_first_request_data() {
        QTest::addColumn<DriveSim::Transport>("transport");
        QTest::addColumn<bool>("single_reads");
        QTest::newRow("serial, blocks") << DriveSim::Transport::Pty << false;
        QTest::newRow("serial, one register per request") << DriveSim::Transport::Pty << true;
        QTest::newRow("Modbus TCP") << DriveSim::Transport::ModbusTcp << false;
        QTest::newRow("RTU over TCP") << DriveSim::Transport::RtuOverTcp << false;
    }
    void a_silent_address_fails_at_its_first_request() {
        QFETCH(DriveSim::Transport, transport);
        QFETCH(bool, single_reads);
        start_sim(0, transport);
        LineSettings line = sim_line(*sim);
        line.unit = 2; // the drive is at 1
        const ReadResult result = connect_now(line, qmr_param_set(), single_reads);
        QVERIFY(result.failed());
        QCOMPARE(error_kind(result), ModbusError::Kind::Timeout);
        QVERIFY(!result.line_open);
        QCOMPARE(sim->requests().size(), 1u);
        QCOMPARE(sim->requests().front().unit, 2);
    }

    // Once anything has come back, a lost or damaged reply is asked again as in any read: the
    // run goes again register by register and the connect gets through.
    void a_lost_reply_after_the_first_answer_is_asked_again_data() {
        QTest::addColumn<DriveSim::Transport>("transport");
        QTest::addColumn<DriveSim::Fault>("fault");
        using A = DriveSim::FaultAction;
        QTest::newRow("first reply damaged")
            << DriveSim::Transport::Pty << DriveSim::Fault{A::BadCrc, 3, -1, 1, true, 0, 0};
        QTest::newRow("first reply from another drive")
            << DriveSim::Transport::RtuOverTcp << DriveSim::Fault{A::OtherUnit, 3, -1, 1, true, 3, 0};
        QTest::newRow("second reply lost, serial")
            << DriveSim::Transport::Pty << DriveSim::Fault{A::NoReply, 3, -1, 2, true, 0, 0};
        QTest::newRow("second reply lost, Modbus TCP")
            << DriveSim::Transport::ModbusTcp << DriveSim::Fault{A::NoReply, 3, -1, 2, true, 0, 0};
    }
    void a_lost_reply_after_the_first_answer_is_asked_again() {
        QFETCH(DriveSim::Transport, transport);
        QFETCH(DriveSim::Fault, fault);
        start_sim(0, transport);
        sim->set_reg(0xF011, 77); // P017
        sim->add_fault(fault);
        const ReadResult result = connect_now(sim_line(*sim), qmr_param_set());
        QVERIFY2(result.done(), qPrintable(result.error));
        QCOMPARE(result.records.at("P017").device_value, 77);
        const auto log = sim->requests();
        const DriveSim::Request& failed = log.at(std::size_t(fault.nth - 1));
        const DriveSim::Request& again = log.at(std::size_t(fault.nth));
        QVERIFY(again.address >= failed.address && again.address < failed.address + failed.value);
        QCOMPARE(again.value, 1);
    }

    // A drive that answers late, within the time-out, is read at the first contact: each
    // request still gets the whole time-out the panel sets (1.5 s, through a gateway 2.5 s).
    void a_slow_drive_is_read_at_the_first_contact_data() {
        QTest::addColumn<DriveSim::Transport>("transport");
        QTest::addColumn<int>("reply_delay_ms");
        QTest::newRow("serial") << DriveSim::Transport::Pty << 1000;
        QTest::newRow("Modbus TCP") << DriveSim::Transport::ModbusTcp << 2000;
        QTest::newRow("RTU over TCP") << DriveSim::Transport::RtuOverTcp << 2000;
    }
    void a_slow_drive_is_read_at_the_first_contact() {
        QFETCH(DriveSim::Transport, transport);
        QFETCH(int, reply_delay_ms);
        start_sim(reply_delay_ms, transport);
        const ParamRecords all = qmr_param_set();
        ParamRecords records; // a run of three and a register alone: two requests
        for (const char* code : {"PD00", "PD01", "PD02", "P707"})
            records.insert(code, all.at(code));
        const LineSettings line =
            panel_line_settings(sim->port(), 1, 57600, "Non", "1 стоп бит");
        QCOMPARE(line.response_timeout_ms - reply_delay_ms, 500); // late, yet in time
        const ReadResult result = connect_now(line, records);
        QVERIFY2(result.done(), qPrintable(result.error));
        for (const auto& [code, rec] : result.records)
            QCOMPARE(rec.device_value, sim->reg(rec.address));
        QCOMPARE(sim->requests().size(), 2u);
    }

    // qmr-cli's way: the same flows on the caller's thread, finished when the call returns.
    void synchronous_session_finishes_before_returning() {
        DriveSession session(DriveSession::Mode::Synchronous);
        std::optional<ReadResult> result;
        session.connect(sim_line(*sim), qmr_param_set(), nullptr,
                        [&](ReadResult r) { result = std::move(r); });
        QVERIFY(result.has_value());
        QVERIFY(result->done());
        QVERIFY(sim->requests().size() < 304u); // block reads
        std::optional<JobResult> reset;
        session.factoryReset(nullptr, [&](JobResult r) { reset = std::move(r); });
        QVERIFY(reset && reset->done());
        QCOMPARE(reset->line.baud, 9600);
        QVERIFY(!session.busy());
    }
};

QTEST_MAIN(tst_drive_session)
#include "tst_drive_session.moc"
