#pragma once

#include "FaultPlan.h"
#include "SimDrive.h"
#include "model/series/SeriesCatalog.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

// One request as a simulated line received it.
struct SimRequest {
    int unit = 0;
    int function = 0; // 3 or 6
    int address = 0;
    int value = 0; // function 6: value written; function 3: register count
    SimLine line;  // the addressed drive's line settings when it arrived
    bool answered = false;
    SimLine client_line; // the settings the sender's port was set to
    int drive = -1;      // the drive that heard it (index in start order), -1 none
};

// What the line does with one request.
struct SimExchange {
    SimRequest request;
    SimAnswer answer; // Reply::None: silence
    bool damage_crc = false;
    bool hangup = false; // drop the line instead of replying
    std::optional<SimFault> reply_fault; // one that alters the reply's bytes
    std::chrono::steady_clock::duration delay{};
    SimLine line_before; // the answering drive's settings before the request changed them
};

// The drives on one line, the faults planned for it and the requests it heard, without any
// transport: a transport hands in what arrived and sends what comes back. Thread-safe: the
// serving thread and the test's thread share it.
//
// The drive at the request's address that talks at the sender's settings hears it; a
// broadcast is heard by every drive at those settings and answered by none. A request to an
// address nobody serves, or at settings the drive does not use, gets no reply.
class DriveBus {
public:
    using Clock = std::chrono::steady_clock;

    struct Setup {
        std::vector<SimRegister> registers;
        bool seed_comm = true; // the communication parameters say what the line and address are
        SimLine line;
        std::vector<int> addresses{1}; // one drive per address, in start order; not empty
        int reply_delay_ms = 0;        // before every reply
        bool single_reads_only = false;
        // Registers in which every drive past the first starts with a value of its own (the
        // first one's, moved on by a step for each drive), unless `same_counters`.
        std::vector<quint16> counters;
        bool same_counters = false;
        // Status, live values, run command, reset sequence: those of the drive's series file.
        SeriesRegisters fixed = qmr_series().registers;
        // The communication parameters' registers and tables: those of the series file.
        SimComm comm = SimComm::of(qmr_series());
    };
    explicit DriveBus(const Setup& setup);

    // A request that arrived whole (`intact`: its framing and CRC were right) at `received`,
    // sent at `client_line` (`eight_bits`: with eight data bits). Logged.
    SimExchange serve(int unit, int function, int address, int value, const SimLine& client_line,
                      bool eight_bits, bool intact, Clock::time_point received);

    // The first drive's address as it is now.
    int first_address() const;

    // See DriveSim.
    quint16 reg(int address, int drive) const;
    void set_reg(int address, quint16 value, int drive);
    SimLine line(int drive) const;
    int unit_address(int drive) const;
    int drive_count() const;
    std::vector<SimRequest> requests() const;
    void clear_requests();
    void add_fault(const SimFault& fault);
    void clear_faults();

private:
    const SimDrive& drive_locked(int index) const;
    SimDrive& drive_locked(int index);

    mutable std::mutex mutex_;
    std::vector<SimDrive> drives_;
    FaultPlan faults_;
    std::vector<SimRequest> log_;
    const int reply_delay_ms_;
};

// The reply's protocol data unit (function code onwards) for an answered request.
std::vector<std::uint8_t> reply_pdu(const SimRequest& request, const SimAnswer& answer);

enum class SimFraming { Rtu, Mbap };
// One write of a reply, `pause` after the one before it.
struct SimReplyPiece {
    std::vector<std::uint8_t> bytes;
    std::chrono::milliseconds pause{0};
};
// The reply to an answered exchange from `unit` as the line sends it, one piece per write
// (a TCP segment of its own): the frame in `framing` (`transaction`: the Modbus TCP request's
// id) with the exchange's damage (CRC, reply_fault) done to it.
std::vector<SimReplyPiece> reply_pieces(const SimExchange& exchange, int unit, SimFraming framing,
                                        quint16 transaction = 0);

// Modbus RTU's CRC over `bytes`, low byte first on the line.
quint16 rtu_crc(const std::uint8_t* bytes, std::size_t length);
// Whether a whole RTU frame's last two bytes are the CRC of the others.
bool rtu_crc_ok(const std::uint8_t* frame, std::size_t length);
// Length of an RTU request frame from its first seven bytes, as libmodbus reckons it; 0 when
// the function has no fixed layout.
int rtu_request_length(const std::uint8_t* frame);
// Unit, PDU and CRC.
std::vector<std::uint8_t> rtu_frame(int unit, const std::vector<std::uint8_t>& pdu);

// "[57600 N 1] адрес 1: чтение 0xF00A ×1 → ответ 5000", for a verbose simulator.
QString trace_text(const SimRequest& request, const QString& outcome);
