#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Orders two URLs the way the list keeps them: both in upper case as the
// locale's LC_CTYPE has it, then by the locale's collation. Negative, zero or
// positive like strcmp.
int compareurls(std::string_view a, std::string_view b);

// The entries of the URL box: at most 64 texts, always in ascending order by
// compareurls. Entries go to their place by binary search and never move
// otherwise; a text equal to entries goes directly before them.
class TUrlList {
public:
    static constexpr std::size_t capacity = 64;

    const std::vector<std::string> &entries() const { return items; }
    std::size_t count() const { return items.size(); }

    // One stored text as one entry, skipped when it compares equal to an
    // entry already there. False when it was skipped.
    bool fill(std::string_view text);

    // The add button: nothing when an entry equals the text byte for byte or
    // the list is full; otherwise every line of the text becomes an entry,
    // the first lines as long as there is room. False when nothing was done.
    bool add(std::string_view text);

    // The first entry equal to the text byte for byte.
    std::optional<std::size_t> find(std::string_view text) const;
    void remove(std::size_t index) { items.erase(items.begin() + static_cast<long>(index)); }

private:
    std::vector<std::string>::iterator place(std::string_view text);
    void insert(std::string_view text);
    std::vector<std::string> items;
};

// The read, add and remove buttons are usable exactly when the box has a text.
inline bool buttonsenabled(std::string_view boxtext) {
    return !boxtext.empty();
}

// What completing the typed text gives: the entry as it is stored, with the
// part after the cursor selected. Positions count characters.
struct TCompletion {
    std::string text;
    std::size_t selectionstart;
    std::size_t selectionlength;
    bool operator==(const TCompletion &) const = default;
};

// Completes the text from the first entry, from the first on, whose leading
// characters match the text before the cursor in upper case. Nothing when the
// text is empty, the cursor is at its start or not at its end, or nothing
// matches.
std::optional<TCompletion> completeurl(std::string_view text, std::size_t cursor,
                                       const std::vector<std::string> &entries);
