#pragma once

#include <QString>

// The tool's own data folder (backups, the engineer's series files, plant snapshots). The
// window and qmr-cli share it, whatever name the running program has, so the window's
// "Открыть папку резервных копий" shows the backups of both.
QString tool_data_dir();
