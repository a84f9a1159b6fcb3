/*
 * Opens a configuration file named on the command line and checks it once before any drive is
 * touched. For "-" standard input is copied to a temporary file; otherwise the regular file is
 * opened. The file is then matched to the series it was made for and read against a copy of that
 * series' table. The open device stays in the object, and load rewinds it on every call, so the
 * same file can be applied to several record sets. Failures are printed to standard error and
 * returned as exit codes.
 */
#include "ConfigInput.h"

#include "model/base/SystemError.h"
#include "cli/CommandParser.h"
#include "cli/ExitCode.h"
#include "model/base/InputFile.h"
#include "model/line/ParamSet.h"
#include "model/series/SeriesCatalog.h"
#include "model/files/SeriesOfFile.h"

#include <algorithm>
#include <memory>
#include <unistd.h>

namespace {

// Every file failure of open goes through here, so each one prints the same message form and gives
// ExitFile.
int file_error(const QString& name, const QString& reason) {
    print_error(QStringLiteral("Ошибка чтения файла %1: %2").arg(name, reason));
    return ExitFile;
}

// Copies standard input to `spool` a chunk at a time.
QString spool_stdin(QTemporaryFile& spool) {
    // Returns an empty string when the copy succeeded, and the reason text otherwise; the caller
    // tests isEmpty.
    QFile in;
    if (!in.open(STDIN_FILENO, QIODevice::ReadOnly))
        return device_error(in);
    if (!spool.open())
        return device_error(spool);
    constexpr qint64 chunk_size = 64 * 1024;
    // The buffer is left uninitialised because each read fills only the part that is then written.
    const auto chunk = std::make_unique_for_overwrite<char[]>(std::size_t(chunk_size));
    for (;;) {
        const qint64 n = in.read(chunk.get(), chunk_size);
        if (n < 0)
            return device_error(in);
        if (n == 0)
            break;
        // The limit is checked before each write, so the spool never grows past
        // config_file_max_bytes. With the spool 10 bytes under the limit and a full 64 KiB chunk
        // read, the input is refused without writing that chunk, and the rest of standard input is
        // not drained.
        if (spool.size() + n > config_file_max_bytes)
            return config_file_too_large_text();
        if (spool.write(chunk.get(), n) != n)
            return device_error(spool);
    }
    // The data must be flushed into the file before load seeks and reads through this same object.
    if (!spool.flush())
        return device_error(spool);
    return {};
}

} // namespace

std::optional<int> ConfigInput::open(const QString& name, const DriveSeries& series,
                                     std::unique_ptr<ConfigInput>* input) {
    // A null own_series means a file made for another series is refused rather than read as that
    // series.
    return open(name, series, input, nullptr);
}

std::optional<int> ConfigInput::open(const QString& name, const DriveSeries& series,
                                     std::unique_ptr<ConfigInput>* input,
                                     std::shared_ptr<const DriveSeries>* own_series) {
    // The object is handed to *input only after every check passes; any earlier return destroys
    // it, and its spool with it.
    std::unique_ptr<ConfigInput> in(new ConfigInput);
    in->name_ = name;
    if (name == u"-") {
        // The "-" name is replaced so that messages name standard input in words.
        in->name_ = QStringLiteral("стандартный ввод");
        if (const QString error = spool_stdin(in->spool_); !error.isEmpty())
            return file_error(in->name_, error);
        in->device_ = &in->spool_;
    } else {
        if (const QString error = open_config_file(in->file_, name); !error.isEmpty())
            return file_error(name, error);
        in->device_ = &in->file_;
    }
    const auto known = SeriesCatalog::loaded(SeriesCatalog::scan());
    const DriveSeries* read_as = &series;
    // An empty result means the file is read as `series`.
    if (const QString other = other_series_of_file(*in->device_, series, known);
        !other.isEmpty()) {
        const auto found = std::find_if(known.begin(), known.end(), [&](const auto& s) {
            return s->name == other;
        });
        // The file is refused when the caller gave no own_series slot, or when the series it names
        // is not among those loaded.
        if (!own_series || found == known.end())
            return file_error(in->name_, other_series_text(other, series.name));
        // The file says whose it is: it is read as that series' file.
        *own_series = *found;
        read_as = found->get();
    }
    // A copy of the table is used, so this check changes no records the caller holds.
    OrderedMap<ParamRecord> records = read_as->records();
    // The result is kept so that callers can report bad lines without reading the file again.
    in->checked_ = in->load(records);
    if (in->checked_.read_error)
        return ExitFile;
    // A file that reads but has no configuration line at all is refused; empty standard input is
    // one example.
    if (in->checked_.config_lines == 0)
        return file_error(in->name_, no_config_lines_text());
    *input = std::move(in);
    return std::nullopt;
}

ConfigImportResult ConfigInput::load(OrderedMap<ParamRecord>& records) {
    ConfigImportResult result;
    // The device is rewound first because open's check and each later load all read the same
    // device from its start.
    if (!device_->seek(0)) {
        result.read_error = true;
        result.error = device_error(*device_);
    } else {
        result = load_config(*device_, records);
    }
    if (result.read_error)
        print_error(QStringLiteral("Ошибка чтения файла %1: %2").arg(name_, result.error));
    return result;
}

void report_bad_lines(const QString& name, const ConfigImportResult& result) {
    if (result.bad_count == 0)
        return;
    // The numbers are the lines' own, not a count.
    print_error(QStringLiteral("%1: некорректные строки файла: %2")
                    .arg(name, bad_line_list(result.bad_lines, result.bad_count)));
    print_bad_line_reasons(name, result);
}

void print_bad_line_reasons(const QString& who, const ConfigImportResult& result) {
    if (result.bad_count == 0)
        return;
    // bad_line_details gives one reason per line, joined by newlines, and each reason is printed
    // with the prefix.
    for (const QString& line : bad_line_details(result).split(u'\n'))
        print_error(QStringLiteral("%1: %2").arg(who, line));
}
