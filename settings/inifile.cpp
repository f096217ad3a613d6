#include "settings/inifile.h"

#include "common/ascii.h"

#include <algorithm>

namespace {

constexpr std::string_view bommark = "\xEF\xBB\xBF";

template <typename Sections> auto findsection(Sections &sections, std::string_view name) {
    return std::find_if(sections.begin(), sections.end(),
                        [&](const auto &section) { return sameignoringcase(section.name, name); });
}

template <typename Entries> auto findkey(Entries &entries, std::string_view name) {
    return std::find_if(entries.begin(), entries.end(), [&](const auto &entry) {
        return !entry.comment && !entry.name.empty() && sameignoringcase(entry.name, name);
    });
}

// A value goes out up to its first line break, so no value can start a line
// of its own.
std::string_view firstline(std::string_view value) {
    return value.substr(0, value.find_first_of("\r\n"));
}

} // namespace

TIniFile parseini(std::string_view text) {
    TIniFile file;
    if (text.starts_with(bommark)) {
        file.bom = true;
        text.remove_prefix(bommark.size());
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trimcontrols(text.substr(start, end - start));
        start = end + 1;
        if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
        if (line.empty())
            continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            file.sections.push_back({std::string(line.substr(1, line.size() - 2)), {}});
        } else if (file.sections.empty()) {
            if (!file.leading.empty() || line.front() == ';')
                file.leading.emplace_back(line);
        } else if (line.front() == ';') {
            file.sections.back().entries.push_back({true, "", std::string(line)});
        } else {
            const auto equals = line.find('=');
            TIniEntry entry;
            if (equals == std::string_view::npos) {
                entry.value = line;
            } else {
                entry.name = trimcontrols(line.substr(0, equals));
                entry.value = trimcontrols(line.substr(equals + 1));
            }
            file.sections.back().entries.push_back(std::move(entry));
        }
    }
    return file;
}

std::string inivalue(const TIniFile &file, std::string_view section, std::string_view key) {
    const auto found = findsection(file.sections, section);
    if (found == file.sections.end())
        return {};
    const auto entry = findkey(found->entries, key);
    return entry == found->entries.end() ? std::string() : entry->value;
}

void setinivalue(TIniFile &file, std::string_view section, std::string_view key,
                 std::string_view value) {
    auto found = findsection(file.sections, section);
    if (found == file.sections.end()) {
        file.sections.push_back({std::string(section), {}});
        found = file.sections.end() - 1;
    }
    const auto entry = findkey(found->entries, key);
    if (entry != found->entries.end())
        entry->value = value;
    else
        found->entries.push_back({false, std::string(key), std::string(value)});
}

std::string writeini(const TIniFile &file) {
    std::string out;
    if (file.bom)
        out += bommark;
    for (const std::string &line : file.leading)
        out.append(line).append("\n");
    for (std::size_t i = 0; i < file.sections.size(); ++i) {
        if (i > 0)
            out += "\n";
        const TIniSection &section = file.sections[i];
        out.append("[").append(section.name).append("]\n");
        for (const TIniEntry &entry : section.entries) {
            if (!entry.comment)
                out.append(entry.name).append("=");
            out.append(firstline(entry.value)).append("\n");
        }
    }
    return out;
}
