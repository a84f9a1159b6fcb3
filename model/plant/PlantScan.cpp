/*
 * Searches several ports at once, each with a threaded DriveSession of its own. Each session runs
 * search_line, which makes a quick pass and then a full search only when a serial line gave no
 * answer. Each line's callback writes into its own slot of results_ and counts running_ down; the
 * line that brings it to zero emits finished with every slot. start must run before stop cancels
 * anything, and the destructor stops every session. draft_inventory then turns such results into a
 * first inventory: per line a setting chosen by vote, one drive per address, sorted by address.
 */
#include "PlantScan.h"

#include "modbus/PortAddress.h"
#include "model/line/ParamExchange.h"
#include "model/line/SeriesLine.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

// One port's search: the session that runs it and the handle stop uses to cancel it.
struct PlantScan::Line {
    std::unique_ptr<DriveSession> session;
    JobHandle job;
};

namespace {

// The search of one line: the pass with every address where something answered, then the full
// search when nothing did.
SearchOutcome search_line(DriveSearch& search, const QString& port, const DriveSeries& series) {
    // The first pass tries each setting pass_settings gives, at the addresses pass_addresses(1)
    // gives with all_addresses set. The first of those settings is the fallback.
    const SeriesComm& comm = series.comm;
    search.read_comm_of(series);
    SearchPlan plan;
    plan.port = port;
    plan.settings = pass_settings(port, comm);
    plan.addresses = pass_addresses(1);
    plan.all_addresses = true;
    plan.fallback = plan.settings.front();
    SearchOutcome outcome = search.run(plan);
    // A drive found, a cancel, or a network port ends the search after the first pass; only a
    // silent serial line gets the full search.
    if (outcome.any_drive() || outcome.cancelled || is_network_port(port))
        return outcome;
    // The full search goes on after the first drive, so every drive of the line is found.
    SearchPlan full = full_search_plan(port, 1, false, comm);
    full.stop_at_first_drive = false;
    SearchOutcome more = search.run(full);
    // The two runs' tries and times are summed, so the outcome accounts for the whole search of
    // the line.
    more.tries += outcome.tries;
    more.elapsed_ms += outcome.elapsed_ms;
    more.floor_ms += outcome.floor_ms;
    return more;
}

} // namespace

PlantScan::PlantScan(QStringList ports, QObject* parent, std::shared_ptr<const DriveSeries> series)
    : QObject(parent), ports_(std::move(ports)), series_(std::move(series)) {}

PlantScan::~PlantScan() {
    for (const auto& line : lines_)
        line->session->stop();
}

void PlantScan::start() {
    // Every slot exists before any search starts, so a callback only ever writes into its own
    // fixed slot, whatever order the lines finish in.
    results_.resize(std::size_t(ports_.size()));
    running_ = int(ports_.size());
    for (qsizetype i = 0; i < ports_.size(); ++i) {
        auto line = std::make_unique<Line>();
        line->session = std::make_unique<DriveSession>(DriveSession::Mode::Threaded);
        const QString port = ports_[i];
        // The index is captured by value, so each line's callbacks keep their own slot and
        // progress line number.
        const int index = int(i);
        results_[std::size_t(i)].port = port;
        line->job = line->session->search(
            [port, series = series_](DriveSearch& search) {
                // With no series given, the searches use QMR's.
                return search_line(search, port, series ? *series : qmr_series());
            },
            this,
            [this, index](SearchResult result) {
                // The outcome is kept even when the search failed; the error text is stored only
                // in that case.
                results_[std::size_t(index)].outcome = result.found;
                if (result.failed())
                    results_[std::size_t(index)].error = result.error;
                // Whichever line finishes last emits finished, once, with all lines' results.
                if (--running_ == 0)
                    emit finished(results_);
            },
            [this, index](const SearchProgress& p) {
                emit line_progress(index, p.done, p.total, p.left_ms);
            });
        lines_.push_back(std::move(line));
    }
    // With no ports no callback ever runs, so finished is emitted here instead.
    if (ports_.isEmpty())
        emit finished(results_);
}

void PlantScan::stop() {
    // Cancelling leaves the sessions in place; they are stopped only in the destructor.
    for (const auto& line : lines_)
        line->job.cancel();
}

PlantInventory draft_inventory(const std::vector<PlantScanLine>& lines, const QString& series,
                               QStringList* notes, const SeriesComm& comm) {
    // The series' factory line, used only for a serial line where nothing answered.
    const LineSettings factory = factory_line_settings(comm, {});
    PlantInventory inventory;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const PlantScanLine& scanned = lines[l];
        PlantLine line;
        // Lines are named by position: the first scanned port gives "line1", the second "line2".
        line.name = QStringLiteral("line%1").arg(l + 1);
        line.port = scanned.port;
        std::vector<const DriveFound*> drives;
        for (const DriveFound& found : scanned.outcome.found)
            if (found.is_drive())
                drives.push_back(&found);

        // A network port is taken for a gateway, and its line records no serial setting of its
        // own.
        const bool gateway = is_network_port(scanned.port);
        // The line's setting: the one most drives answered at (the first found on a tie).
        std::map<std::tuple<int, int, int>, int> votes;
        // Votes are counted per speed, parity and stop bits. A drive's setting replaces the chosen
        // one only when its count rises above the chosen setting's count, so on a tie the earlier
        // stays. With settings A, B, B, A stays chosen through the second drive and B takes over
        // at the third, with 2 votes against 1.
        const DriveFound* chosen = drives.empty() ? nullptr : drives.front();
        for (const DriveFound* d : drives) {
            const auto key = std::tuple(d->setting.baud, int(d->setting.parity),
                                        int(d->setting.stop_bits));
            if (++votes[key] > votes[std::tuple(chosen->setting.baud, int(chosen->setting.parity),
                                                int(chosen->setting.stop_bits))])
                chosen = d;
        }
        // On a serial line the winning setting becomes the line's.
        if (chosen && !gateway) {
            line.baud = chosen->setting.baud;
            line.parity = chosen->setting.parity;
            line.stop_bits = chosen->setting.stop_bits;
            line.format_known = true;
        } else if (!chosen && !gateway) {
            // Nothing answered: the factory settings, for the engineer to correct.
            line.baud = factory.baud;
            line.parity = factory.parity;
            line.stop_bits = factory.stop_bits;
            line.format_known = true;
            if (notes)
                *notes << QStringLiteral("%1: ПЧ не найден; линия внесена с настройками %2 8%3%4")
                              .arg(scanned.port)
                              .arg(factory.baud)
                              .arg(QChar::fromLatin1(parity_letter(factory.parity)))
                              .arg(factory.stop_bit_count());
        } else if (chosen && chosen->pd) {
            // Behind a gateway the drive's own speed and format tell the gateway's serial side.
            if (const auto baud = comm.baud((*chosen->pd)[0]))
                line.baud = *baud;
            if (const auto format = comm.format((*chosen->pd)[1])) {
                line.parity = serial_parity(format->parity);
                line.stop_bits = serial_stop_bits(format->stop_bits);
                line.format_known = true;
            }
        }
        // Each address is listed once: a second answer at the same address is dropped without a
        // note.
        std::set<int> addresses;
        for (const DriveFound* d : drives) {
            // chosen cannot be null here, because drives is not empty. A serial drive answering at
            // another setting is noted and left out.
            if (!gateway && !(d->setting == chosen->setting)) {
                if (notes)
                    *notes << QStringLiteral("%1: адрес %2 отвечает на других настройках (%3) — "
                                             "в инвентарь не внесён")
                                  .arg(scanned.port)
                                  .arg(d->address)
                                  .arg(setting_text(d->setting));
                continue;
            }
            if (!addresses.insert(d->address).second)
                continue;
            // Tags follow the line name and address: address 3 on "line2" gives "line2-addr3".
            line.drives.push_back({QStringLiteral("%1-addr%2").arg(line.name).arg(d->address),
                                   d->address, series, {}, {}});
        }
        // Drives are listed in address order, whatever order the search found them in.
        std::sort(line.drives.begin(), line.drives.end(),
                  [](const PlantDrive& a, const PlantDrive& b) { return a.address < b.address; });
        inventory.lines.push_back(std::move(line));
    }
    return inventory;
}
