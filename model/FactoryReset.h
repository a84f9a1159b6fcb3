#pragma once

#include "model/ChangeFlow.h"

#include <optional>

// Resetting the drive to its factory settings, as the window's "Сброс до заводских настроек" and
// qmr-cli's reset do it: the question, the backup of the drive's set, the reset command (a lost
// reply is followed by asking the drive at the factory settings, then at the old ones), and the
// whole set read back at the settings the drive answers at (three attempts). A reset that
// failed is read back all the same, so that the result says what the drive holds.
class FactoryReset : public ChangeFlow {
public:
    // `records`: the drive's set as last read, for the backup. `open_at`: the line is not open
    // yet; it is opened there first, and the set read when a backup is wanted.
    static void start(DriveSession& session, ParamRecords records, ChangeQuestions& questions,
                      QObject* receiver, Options options, Done done,
                      std::optional<LineSettings> open_at = std::nullopt);

private:
    using ChangeFlow::ChangeFlow;

    void begin(const std::optional<LineSettings>& open_at);
    void opened(const JobResult& job);
    void reset();
};
