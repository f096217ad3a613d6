/*
 * Parses INI text into sections of entries, looks values up or sets them, and writes the text out
 * again. parseini adds each line to the section opened last, and a section keeps its names and
 * values in one run of bytes, with a span of offsets for each entry. Lookups ignore case and take
 * the first section and the first key that match. Entries keep their order through a rewrite, but
 * blank lines and the old line ends do not survive.
 */
#include "settings/inifile.h"

#include "common/ascii.h"

#include <algorithm>

namespace {

constexpr std::string_view bommark = "\xEF\xBB\xBF";

template <typename Sections> auto findsection(Sections &sections, std::string_view name) {
    return std::find_if(sections.begin(), sections.end(),
                        [&](const auto &section) { return sameignoringcase(section.name, name); });
}

// The index of the first key of that name, or the section's size.
std::size_t findkey(const TIniSection &section, std::string_view name) {
    for (std::size_t i = 0; i < section.size(); ++i) {
        const TIniEntry entry = section.entry(i);
        // Comments and lines without an equals sign are stored with an empty name, so they are
        // passed over even when the name asked for is empty.
        if (!entry.comment && !entry.name.empty() && sameignoringcase(entry.name, name))
            return i;
    }
    return section.size();
}

// A value goes out up to its first line break, so no value can start a line
// of its own.
std::string_view firstline(std::string_view value) {
    // Without a break the whole value goes out; "a\n[urls]" goes out as "a" and cannot open a
    // section.
    return value.substr(0, findlinebreak(value));
}

bool isheader(std::string_view line) {
    // The size check comes first because front and back need a line that is not empty. "[]" passes
    // and names a section with the empty text.
    return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// The line that starts at start, trimmed, and where the next one starts;
// lines end at CR, LF and CR LF.
std::pair<std::string_view, std::size_t> nextline(std::string_view text, std::size_t start) {
    std::size_t end = findlinebreak(text, start);
    if (end == std::string_view::npos)
        end = text.size();
    // For the last line this lies past the end of the text, which ends the callers' loops. In
    // "a\r\nb" the break is at 1 and the next line starts at 3; stepping over CR alone would count
    // an extra empty line.
    std::size_t after = end + 1;
    if (end < text.size() && text[end] == '\r' && after < text.size() && text[after] == '\n')
        ++after;
    return {trimcontrols(text.substr(start, end - start)), after};
}

// Makes room in the section for its lines, which start at start: a large
// section then grows without moving its lines again and again.
void makeroom(TIniSection &section, std::string_view text, std::size_t start) {
    std::size_t lines = 0, bytes = 0;
    while (start < text.size()) {
        const auto [line, after] = nextline(text, start);
        start = after;
        if (isheader(line))
            break;
        lines += !line.empty();
        // Whole trimmed lines are counted, equals sign included, so the sum is at least what the
        // section will store.
        bytes += line.size();
    }
    section.reserve(lines, bytes);
}

} // namespace

// The views point into the section's bytes, so a later add or setvalue can leave them dangling;
// copy what has to last longer.
TIniEntry TIniSection::entry(std::size_t i) const {
    const TSpan &span = spans[i];
    const std::string_view all(bytes);
    return {span.comment, all.substr(span.name, span.namelength),
            all.substr(span.value, span.valuelength), span.line};
}

// Returns where the text starts. Offsets and not pointers are kept, as they stay right when the
// bytes move to a larger block. They have 32 bits, so a section's bytes must stay below 4 GiB.
std::uint32_t TIniSection::append(std::string_view text) {
    const auto at = static_cast<std::uint32_t>(bytes.size());
    bytes.append(text);
    return at;
}

void TIniSection::add(bool comment, std::string_view key, std::string_view value,
                      std::size_t line) {
    const std::uint32_t keyat = append(key);
    const std::uint32_t valueat = append(value);
    spans.push_back({keyat, static_cast<std::uint32_t>(key.size()), valueat,
                     static_cast<std::uint32_t>(value.size()), static_cast<std::uint32_t>(line),
                     comment});
}

void TIniSection::setvalue(std::size_t i, std::string_view value) {
    // The old value's bytes stay unused until the section is read again.
    spans[i].value = append(value);
    spans[i].valuelength = static_cast<std::uint32_t>(value.size());
}

void TIniSection::reserve(std::size_t lines, std::size_t size) {
    spans.reserve(lines);
    bytes.reserve(size);
}

// Sections are equal by name and lines, wherever they were read.
bool TIniSection::operator==(const TIniSection &other) const {
    if (name != other.name || size() != other.size())
        return false;
    // Entries are compared by their text and not by their spans, because a value once replaced
    // sits at another offset.
    for (std::size_t i = 0; i < size(); ++i)
        if (entry(i) != other.entry(i))
            return false;
    return true;
}

TIniFile parseini(std::string_view text) {
    TIniFile file;
    // The mark is taken off so that a header on the first line still begins with its bracket; the
    // flag lets writeini put it back.
    if (text.starts_with(bommark)) {
        file.bom = true;
        text.remove_prefix(bommark.size());
    }
    std::size_t start = 0, number = 0;
    while (start < text.size()) {
        const auto [line, after] = nextline(text, start);
        start = after;
        // Empty lines count too, so the numbers, from 1, match the lines of the text.
        ++number;
        if (line.empty())
            continue;
        if (isheader(line)) {
            file.sections.emplace_back(std::string(line.substr(1, line.size() - 2)), number);
            makeroom(file.sections.back(), text, start);
        } else if (file.sections.empty()) {
            // Before the first section, lines are dropped until a comment appears; from that
            // comment on, all that are not empty are kept.
            if (!file.leading.empty() || line.front() == ';')
                file.leading.emplace_back(line);
        } else if (line.front() == ';') {
            file.sections.back().add(true, "", line, number);
        } else if (const auto equals = line.find('='); equals == std::string_view::npos) {
            file.sections.back().add(false, "", line, number);
        } else {
            // Only the first equals sign splits: "a=b=c" gives the name "a" and the value "b=c".
            file.sections.back().add(false, trimcontrols(line.substr(0, equals)),
                                     trimcontrols(line.substr(equals + 1)), number);
        }
    }
    return file;
}

std::string inivalue(const TIniFile &file, std::string_view section, std::string_view key) {
    const auto found = findsection(file.sections, section);
    if (found == file.sections.end())
        return {};
    const std::size_t at = findkey(*found, key);
    // A missing section, a missing key and an empty value all give the empty text, so callers
    // cannot tell them apart. The value is copied, so it outlives the file.
    return at == found->size() ? std::string() : std::string(found->entry(at).value);
}

void setinivalue(TIniFile &file, std::string_view section, std::string_view key,
                 std::string_view value) {
    auto found = findsection(file.sections, section);
    if (found == file.sections.end()) {
        file.sections.emplace_back(std::string(section));
        // Adding a section may move the others and end the old iterator, so it is taken anew.
        found = file.sections.end() - 1;
    }
    const std::size_t at = findkey(*found, key);
    // A key that is there keeps its place; a new one goes to the end of the section.
    if (at != found->size())
        found->setvalue(at, value);
    else
        found->add(false, key, value);
}

std::string writeini(const TIniFile &file) {
    std::string out;
    if (file.bom)
        out += bommark;
    for (const std::string &line : file.leading)
        out.append(line).append("\n");
    for (std::size_t i = 0; i < file.sections.size(); ++i) {
        // One empty line parts the sections; none goes before the first, even after leading lines.
        if (i > 0)
            out += "\n";
        const TIniSection &section = file.sections[i];
        out.append("[").append(section.name).append("]\n");
        for (std::size_t j = 0; j < section.size(); ++j) {
            const TIniEntry entry = section.entry(j);
            // A comment has its whole line, semicolon included, in the value, so it goes out
            // without a name or an equals sign.
            if (!entry.comment)
                out.append(entry.name).append("=");
            out.append(firstline(entry.value)).append("\n");
        }
    }
    return out;
}
