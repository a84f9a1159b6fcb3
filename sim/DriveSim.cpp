#include "DriveSim.h"

// Skeleton; the simulated drive follows.
struct DriveSim::Impl {};
DriveSim::DriveSim(Options) : d(std::make_unique<Impl>()) {}
DriveSim::~DriveSim() = default;
void DriveSim::start() {}
void DriveSim::stop() {}
QString DriveSim::port() const { return {}; }
quint16 DriveSim::reg(int) const { return 0; }
void DriveSim::set_reg(int, quint16) {}
SimLine DriveSim::line() const { return {}; }
int DriveSim::unit_address() const { return 1; }
std::vector<DriveSim::Request> DriveSim::requests() const { return {}; }
void DriveSim::clear_requests() {}
void DriveSim::add_fault(const Fault&) {}
void DriveSim::clear_faults() {}
void DriveSim::unplug() {}
