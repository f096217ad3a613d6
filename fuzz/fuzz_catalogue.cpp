// Reads arbitrary bytes as a PO and as an MO catalogue: whatever comes in,
// the readers either give entries or refuse the whole file.
#include "app/catalogue.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    for (const auto &catalogue : {parsepo(bytes), parsemo(bytes)})
        if (catalogue)
            for (const auto &[key, translation] : *catalogue)
                if (key.second.empty() || translation.empty())
                    std::abort();
    return 0;
}
