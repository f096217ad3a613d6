#include "settings/inifile.h"

#include <algorithm>

namespace {

constexpr std::string_view bommark = "\xEF\xBB\xBF";

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool samename(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

bool istrimmed(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && istrimmed(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && istrimmed(text.back()))
        text.remove_suffix(1);
    return text;
}

template <typename Sections> auto findsection(Sections &sections, std::string_view name) {
    return std::find_if(sections.begin(), sections.end(),
                        [&](const auto &section) { return samename(section.name, name); });
}

template <typename Entries> auto findkey(Entries &entries, std::string_view name) {
    return std::find_if(entries.begin(), entries.end(), [&](const auto &entry) {
        return !entry.comment && !entry.name.empty() && samename(entry.name, name);
    });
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
        const std::string_view line = trim(text.substr(start, end - start));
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
                entry.name = trim(line.substr(0, equals));
                entry.value = trim(line.substr(equals + 1));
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
            out.append(entry.value).append("\n");
        }
    }
    return out;
}
