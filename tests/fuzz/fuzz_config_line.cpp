// One line of a configuration file: the parser must take any bytes, and what it reads must
// come back the same through the line export writes.
#include "model/files/ConfigFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView line(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto parsed = parse_config_line(line);
    if (!parsed)
        return 0;
    QByteArray written = config_line(parsed->code, parsed->address, parsed->value);
    written.chop(2); // the line end
    const auto again = parse_config_line(written);
    // A code that is not valid UTF-8 reads back changed, so only compare a clean one.
    if (parsed->code.toUtf8() == line.first(line.indexOf(',') < 0 ? 0 : line.indexOf(',')) &&
        (!again || *again != *parsed))
        std::abort();
    return 0;
}
