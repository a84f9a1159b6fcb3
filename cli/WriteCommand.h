#pragma once

#include <QStringList>

#include <functional>

struct ChangeResult;

// qmr-cli write: a configuration file into each drive, only what differs, checked afterwards.
class WriteCommand {
public:
    static int run(const QStringList& arguments);

    // How a write to the drive at `address` ended, said on standard error, and its exit code.
    // `left_out`: the code of a write that got through with lines of its file left out, which
    // `say_left_out` lists.
    static int report(const ChangeResult& result, int address, int left_out = 0,
                      const std::function<void()>& say_left_out = {});
};
