// Reads arbitrary bytes as a settings file and checks that a rewrite keeps
// what it read: read, save, read again gives the same file, saving that gives
// the same bytes, and a key set before the save reads back.
#include "settings/inifile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    TIniFile first = parseini(text);
    const std::string written = writeini(first);
    const TIniFile second = parseini(written);
    if (!(second == first) || writeini(second) != written)
        std::abort();

    setinivalue(first, "uids", "1", "value");
    if (inivalue(parseini(writeini(first)), "UIDS", "1") != "value")
        std::abort();
    return 0;
}
