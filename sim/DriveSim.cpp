/*
 * Backs DriveSim with one DriveBus and one transport that serves it from its own thread. Impl
 * turns Options into a DriveBus::Setup, then builds either a PtyTransport or a TcpTransport over
 * that bus. The public methods forward line control (start, stop, unplug, port) to whichever
 * transport exists, and register, log and fault access to the bus.
 */
#include "DriveSim.h"

#include "PtyTransport.h"
#include "QmrSimRegisters.h"
#include "model/series/SeriesCatalog.h"
#include "TcpTransport.h"
#include "model/series/SeriesCatalog.h"

#include <algorithm>

struct DriveSim::Impl {
    // The bus is built in the initializer list, before either transport is created around it.
    explicit Impl(const Options& options) : bus(setup(options)) {
        if (options.transport == Transport::Pty) {
            pty.emplace(bus,
                        PtyTransport::Options{options.link, options.wire_time, options.verbose});
            return;
        }
        TcpTransport::Options o;
        // Both network transports are TcpTransport; only the framing differs.
        o.framing = options.transport == Transport::ModbusTcp ? TcpTransport::Framing::Mbap
                                                              : TcpTransport::Framing::Rtu;
        o.host = options.tcp_host;
        o.port = options.tcp_port;
        o.gateway_line = options.line;
        o.wire_time = options.wire_time;
        o.verbose = options.verbose;
        o.gateway_exceptions = options.gateway_exceptions;
        tcp.emplace(bus, o);
    }

    static DriveBus::Setup setup(const Options& options) {
        DriveBus::Setup s;
        // An explicit bank comes first, then the series' registers, then the QMR table.
        s.registers = options.registers ? *options.registers
                      : options.series  ? sim_registers(*options.series)
                                        : qmr_sim_registers();
        // A drive holding the QMR table says in its communication parameters what it starts
        // with, where their tables can; a bank given by the caller is served exactly as given.
        s.seed_comm = !options.registers;
        s.fixed = options.series ? options.series->registers : qmr_series().registers;
        s.comm = SimComm::of(options.series ? *options.series : qmr_series());
        s.line = options.line;
        // Drive index 0 is always options.address, followed by more_addresses in order.
        s.addresses = {options.address};
        s.addresses.insert(s.addresses.end(), options.more_addresses.begin(),
                           options.more_addresses.end());
        s.reply_delay_ms = options.reply_delay_ms;
        s.single_reads_only = options.single_reads_only;
        // The counters that tell drives of one line apart (power-on time, energy).
        if (!options.registers) {
            const DriveSeries& series = options.series ? *options.series : qmr_series();
            for (const QString& code : series.fingerprint_counters.keys())
                if (const ParamDef* def = series.find(code))
                    s.counters.push_back(def->address);
            std::sort(s.counters.begin(), s.counters.end());
        }
        s.same_counters = options.same_fingerprints;
        return s;
    }

    DriveBus bus; // before the transports, which serve it until they stop
    std::optional<PtyTransport> pty;
    std::optional<TcpTransport> tcp;
};

DriveSim::DriveSim(Options options) : d(std::make_unique<Impl>(options)) {}

DriveSim::~DriveSim() = default;

void DriveSim::start() {
    // Exactly one of pty and tcp is engaged, so the other branch can dereference tcp.
    d->pty ? d->pty->start() : d->tcp->start();
}

void DriveSim::stop() {
    d->pty ? d->pty->stop() : d->tcp->stop();
}

QString DriveSim::port() const {
    return d->pty ? d->pty->port() : d->tcp->port();
}

QString DriveSim::pty_path() const {
    return d->pty ? d->pty->pty_path() : QString();
}

int DriveSim::tcp_port() const {
    return d->tcp ? d->tcp->tcp_port() : 0;
}

bool DriveSim::plugged() const {
    return d->pty ? d->pty->plugged() : d->tcp->plugged();
}

void DriveSim::unplug() {
    d->pty ? d->pty->unplug() : d->tcp->unplug();
}

void DriveSim::drop_connections() {
    // Only a network transport has connections to close; on a pty this does nothing.
    if (d->tcp)
        d->tcp->drop_connections();
}

quint16 DriveSim::reg(int address, int drive) const {
    return d->bus.reg(address, drive);
}

void DriveSim::set_reg(int address, quint16 value, int drive) {
    d->bus.set_reg(address, value, drive);
}

SimLine DriveSim::line(int drive) const {
    return d->bus.line(drive);
}

int DriveSim::unit_address(int drive) const {
    return d->bus.unit_address(drive);
}

int DriveSim::drive_count() const {
    return d->bus.drive_count();
}

std::vector<DriveSim::Request> DriveSim::requests() const {
    return d->bus.requests();
}

void DriveSim::clear_requests() {
    d->bus.clear_requests();
}

void DriveSim::add_fault(const Fault& fault) {
    d->bus.add_fault(fault);
}

void DriveSim::clear_faults() {
    d->bus.clear_faults();
}
