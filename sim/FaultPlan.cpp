/*
 * Keeps the planned faults and, per request, counts it against every fault and returns the first
 * that acts, dropping `once` faults after they act.
 */
#include "FaultPlan.h"

#include <algorithm>
#include <stdexcept>

namespace {
constexpr int function_write = 6;
constexpr int last_exception_code = 11;
} // namespace

void FaultPlan::add(const SimFault& fault) {
    if (fault.action == SimFaultAction::Exception &&
        (fault.value < 1 || fault.value > last_exception_code))
        throw std::invalid_argument("a Modbus exception code is 1..11");
    faults_.push_back({fault, 0});
}

// Every fault's counter advances, even after an earlier one has acted. With nth 3, every 2 and
// once false, the fault acts on requests 3, 5 and 7 when they match. A `once` fault with nth 0
// acts on the first match. A seen of -1 marks the fault for removal.
std::optional<SimFault> FaultPlan::take(int function, int first, int count) {
    std::optional<SimFault> fired;
    for (Active& a : faults_) {
        const SimFault& f = a.fault;
        ++a.seen;
        if (fired)
            continue;
        const int from = std::max(f.nth, 1);
        const bool due = f.once ? (f.nth == 0 || a.seen == f.nth)
                                : a.seen >= from && (a.seen - from) % std::max(f.every, 1) == 0;
        const bool matches =
            (f.function == 0 || f.function == function) &&
            (f.action != SimFaultAction::ClampWrite || function == function_write) &&
            (f.address < 0 || (f.address >= first && f.address < first + count));
        if (!due || !matches)
            continue;
        fired = f;
        if (f.once)
            a.seen = -1; // removed below
    }
    std::erase_if(faults_, [](const Active& a) { return a.seen == -1; });
    return fired;
}
