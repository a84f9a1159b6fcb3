#pragma once

#include "model/changes/ChangeFlow.h"
#include "model/line/DriveFingerprint.h"

#include <optional>
#include <vector>

// Resetting the drive to its factory settings, as the window's "Сброс до заводских настроек" and
// qmr-cli's reset do it: the question (through a gateway it says the drive leaves the gateway's
// line), a probe of the address the reset leaves the drive at (anything there is put to the
// engineer: two drives would share it), the backup of the drive's set, the reset command (a
// lost reply is followed by asking the drive at the old settings, then at the factory ones),
// the drive found at the factory settings checked to be the one reset (its fingerprint), and
// the whole set read back there (three attempts). A reset that failed is read back all the
// same, so that the result says what the drive holds, unless another drive answers there.
class FactoryReset : public ChangeFlow {
public:
    // `records`: the drive's set as last read, for the backup. `open_at`: the line is not open
    // yet; it is opened there first, and the set read when a backup is wanted.
    static void start(DriveSession& session, ParamRecords records, ChangeQuestions& questions,
                      QObject* receiver, Options options, Done done,
                      std::optional<LineSettings> open_at = std::nullopt);

    // The question put before a reset of the drive at `line`.
    static ResetStep plan(const LineSettings& line, const SeriesComm& comm);

private:
    using ChangeFlow::ChangeFlow;

    void begin(const std::optional<LineSettings>& open_at);
    void opened(const JobResult& job);
    void probe();
    void reset();

    std::vector<DriveFingerprint> others_; // heard at the factory address before the reset
};
