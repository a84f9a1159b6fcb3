#pragma once

#include <optional>
#include <vector>

// Faults a simulated line injects, each matching requests by function (0 = both) and register
// (-1 = any; a read matches when the register lies in the range it reads) and by the n-th
// request counted from 1 since the fault was added (0 = any). Every request a drive hears
// counts, whatever its function and register. A `once` fault acts on the n-th request if that
// one matches, and is gone after acting; one that is not `once` acts on every `every`-th
// request from the n-th on that matches. The first fault that acts wins.
enum class SimFaultAction {
    NoReply,    // stay silent; the request is not carried out (a lost request)
    DropReply,  // carry the request out and stay silent (a lost reply)
    LateReply,  // carry the request out, reply after `delay_ms`
    BadCrc,     // carry the request out, reply with a damaged CRC (RTU framing)
    Exception,  // reply with exception `value` (1..11); the request is not carried out
    ClampWrite, // accept a write but store `value` instead (writes only)
    Hangup,     // drop the line instead of replying: a network client's connection is closed,
                // a pseudo-terminal is unplugged; the request is not carried out
    // A gateway or line that alters the reply; the request is carried out.
    RepeatReply, // the reply is sent twice, the copy right behind it or `delay_ms` after it
    SplitReply,  // the reply goes out a byte at a time
    ByteCount,   // a read's reply says `value` data bytes; a smaller count also cuts the data
    OtherUnit,   // the reply carries unit `value`
    Noise,       // the reply carries unit `value` and a damaged CRC: noise, no unit's frame
    ProtocolId,  // Modbus TCP: the reply's protocol id is `value`
    MbapLength,  // Modbus TCP: the reply's MBAP length field is `value`
    // A gateway: a copy of the last reply it sent on this connection goes out just ahead of
    // the reply, in the same segment (nothing when it has sent none yet).
    CopyAhead,
};

struct SimFault {
    SimFaultAction action = SimFaultAction::NoReply;
    int function = 0;
    int address = -1;
    int nth = 0;
    bool once = true;
    int value = 0;
    int delay_ms = 0;
    int every = 1;
};

// The faults waiting for requests. Not thread-safe; the owner locks.
class FaultPlan {
public:
    // Throws std::invalid_argument for an exception code outside 1..11.
    void add(const SimFault& fault);
    void clear() { faults_.clear(); }
    // Counts the request for every fault and returns the one that acts on it, if any.
    // `count` is the number of registers the request covers.
    std::optional<SimFault> take(int function, int first, int count);

private:
    struct Active {
        SimFault fault;
        int seen = 0;
    };
    std::vector<Active> faults_;
};
