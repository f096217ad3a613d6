// The order of the URL list on arbitrary bytes, read as UTF-8 in a UTF-8
// locale: the comparison is antisymmetric and transitive, and the list sorts
// two orders of the same texts into sequences that compare equal entry by
// entry (texts that compare equal keep their insertion order, so the bytes
// may differ).
#include "frmmain/present/urllist.h"

#include <algorithm>
#include <clocale>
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

int sign(int value) {
    return (value > 0) - (value < 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::setlocale(LC_ALL, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The texts: the input cut at line feeds; the list splits lines itself.
    std::vector<std::string> texts(1);
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n')
            texts.emplace_back();
        else if (c != '\r')
            texts.back() += c;
    }
    if (texts.size() > TUrlList::capacity)
        texts.resize(TUrlList::capacity);

    for (const std::string &a : texts)
        for (const std::string &b : texts) {
            const int ab = sign(compareurls(a, b));
            require(ab == -sign(compareurls(b, a)));
            for (const std::string &c : texts)
                if (ab <= 0 && sign(compareurls(b, c)) <= 0)
                    require(compareurls(a, c) <= 0);
        }

    TUrlList forward, backward;
    for (const std::string &text : texts)
        forward.add(text);
    for (auto text = texts.rbegin(); text != texts.rend(); ++text)
        backward.add(*text);
    require(forward.count() == backward.count());
    for (std::size_t i = 0; i < forward.count(); ++i)
        require(compareurls(forward.entries()[i], backward.entries()[i]) == 0);
    require(std::is_sorted(
        forward.entries().begin(), forward.entries().end(),
        [](const std::string &a, const std::string &b) { return compareurls(a, b) < 0; }));
    const std::string &typed = texts.front();
    (void)completeurl(typed, typed.size(), forward.entries());
    return 0;
}
