// Reads arbitrary bytes as a PO and as an MO catalogue, which must give
// entries or refuse the whole file; then derives a catalogue from the bytes,
// writes it as PO text and as MO bytes, and reads both back: each reader must
// give exactly the entries written.
#include "app/catalogue.h"
#include "tests/support/mowriter.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

// The input cut at NUL bytes into (context, id, translation) triples; EOT,
// which separates the context in an MO key, is left out of the texts.
TCatalogue derive(std::string_view bytes) {
    std::vector<std::string> fields(1);
    for (const char c : bytes) {
        if (c == '\0')
            fields.emplace_back();
        else if (c != '\x04')
            fields.back() += c;
    }
    TCatalogue catalogue;
    for (std::size_t i = 0; i + 2 < fields.size(); i += 3)
        if (!fields[i + 1].empty() && !fields[i + 2].empty())
            catalogue.emplace(std::pair(fields[i], fields[i + 1]), fields[i + 2]);
    return catalogue;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += '\\';
            out += static_cast<char>('0' + (byte >> 6));
            out += static_cast<char>('0' + ((byte >> 3) & 7));
            out += static_cast<char>('0' + (byte & 7));
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string potext(const TCatalogue &catalogue) {
    std::string text;
    for (const auto &[key, translation] : catalogue) {
        if (!key.first.empty())
            text += "msgctxt " + quoted(key.first) + "\n";
        text += "msgid " + quoted(key.second) + "\nmsgstr " + quoted(translation) + "\n\n";
    }
    return text;
}

std::string mobytes(const TCatalogue &catalogue) {
    const auto count = static_cast<std::uint32_t>(catalogue.size());
    std::vector<TMoString> originals, translations;
    std::string strings;
    const auto place = [&](std::vector<TMoString> &table, const std::string &text) {
        table.push_back({static_cast<std::uint32_t>(text.size()),
                         mostrings(count) + static_cast<std::uint32_t>(strings.size())});
        strings += text + '\0';
    };
    for (const auto &[key, translation] : catalogue)
        place(originals, key.first.empty() ? key.second : key.first + "\x04" + key.second);
    for (const auto &[key, translation] : catalogue)
        place(translations, translation);
    return mofile(originals, translations, strings);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    for (const auto &catalogue : {parsepo(bytes), parsemo(bytes)})
        if (catalogue)
            for (const auto &[key, translation] : *catalogue)
                require(!key.second.empty() && !translation.empty());

    const TCatalogue written = derive(bytes);
    require(parsepo(potext(written)) == written);
    require(parsemo(mobytes(written)) == written);
    return 0;
}
