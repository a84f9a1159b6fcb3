// A file handed to qmr-cli, through the command's own route: the file opened as a regular file,
// checked for configuration lines, then compared with itself by `diff FILE FILE`. Whatever the
// bytes: no crash, the verdict of the opening and the exit code agree, and a file never differs
// from itself; it is equal (0) only when every line was compared.
#include "cli/ConfigInput.h"
#include "cli/DiffCommand.h"
#include "cli/ExitCode.h"
#include "model/series/SeriesLoader.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_cli_file";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file.csv"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            std::abort();
    }

    // The QMR series, kept for the whole run, as qmr-cli takes it without --series.
    static const auto series =
        SeriesLoader::load_file(QStringLiteral(QMR_SERIES_DIR "/qmr.json")).series;
    if (!series)
        std::abort();
    std::unique_ptr<ConfigInput> input;
    const auto refused = ConfigInput::open(path, *series, &input);
    if (refused && (*refused != ExitFile || input))
        std::abort();
    if (!refused) {
        const ConfigImportResult& checked = input->checked();
        if (checked.config_lines == 0 || checked.read_error ||
            checked.bad_count < checked.bad_lines.size())
            std::abort();
    }

    const int code = DiffCommand::run({QStringLiteral("diff"), path, path});
    if (refused) {
        if (code != ExitFile)
            std::abort();
    } else if (code != (input->checked().bad_count > 0 ? ExitDiffers : ExitDone)) {
        std::abort();
    }
    return 0;
}
