// Checks every #include of the program's folders against the table of layers
// in the top-level CMakeLists.txt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Turns the table's rows into layer records, then walks the source tree and finds the layer of
// each file and of what it includes by path prefix. A quoted include passes within one layer or
// where the includer's row names the other layer. Rows marked "no Qt" also forbid angle-bracket
// includes that begin with Q.
const fs::path source = DA7DARUZ_SOURCE_DIR;

struct TLayer {
    std::string name;
    std::vector<std::string> files; // path prefixes
    std::set<std::string> uses;
    bool qt = false;
};

std::vector<std::string> words(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// The rows of the table: "# name | files | may use | toolkit".
std::vector<TLayer> layertable() {
    std::ifstream cmake(source / "CMakeLists.txt");
    std::vector<TLayer> layers;
    // The heading row fits this pattern too, so it is skipped by its name, "layer".
    const std::regex row(R"(^# (\w+) *\|([^|]*)\|([^|]*)\|(.*)$)");
    for (std::string line; std::getline(cmake, line);) {
        std::smatch parts;
        if (!std::regex_match(line, parts, row) || parts[1] == "layer")
            continue;
        // Kept in a variable because begin and end must come from the same vector.
        const auto uses = words(parts[3]);
        layers.push_back({parts[1],
                          words(parts[2]),
                          {uses.begin(), uses.end()},
                          parts[4].str().find("no Qt") == std::string::npos});
    }
    return layers;
}

// The layer of a path in the tree: the longest files prefix it begins with.
const TLayer *layerof(const std::vector<TLayer> &layers, const std::string &path) {
    const TLayer *best = nullptr;
    // Prefixes are compared as plain text: "src/net" would also take "src/network/a.h". On equal
    // length the earlier row wins. The result points into the caller's vector, and the test
    // compares such pointers to tell whether two layers are the same.
    std::size_t longest = 0;
    for (const TLayer &layer : layers)
        for (const std::string &prefix : layer.files)
            if (path.starts_with(prefix) && prefix.size() > longest) {
                best = &layer;
                longest = prefix.size();
            }
    return best;
}

TEST(Layering, IncludesFollowTheTable) {
    const auto layers = layertable();
    // A row that doesn't fit the pattern is dropped silently; this count reveals it, and must
    // change when a layer is added.
    ASSERT_EQ(layers.size(), 11u) << "the table in CMakeLists.txt";
    const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
    const std::regex toolkit(R"(^\s*#\s*include\s*<Q)");
    std::size_t checked = 0;
    for (const auto &entry : fs::recursive_directory_iterator(source)) {
        const std::string path = fs::relative(entry.path(), source).string();
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp"))
            continue;
        const TLayer *own = layerof(layers, path);
        if (!own)
            continue; // tests, tools, fuzzers and benchmarks stand outside the house
        std::ifstream file(entry.path());
        int number = 0;
        for (std::string line; std::getline(file, line);) {
            ++number;
            const std::string where = path + ":" + std::to_string(number);
            std::smatch include;
            if (std::regex_search(line, include, quoted)) {
                ++checked;
                // The include is looked up as written, as a path from the source root, so a bare
                // name of a neighbouring file finds no layer unless a prefix covers it.
                const TLayer *target = layerof(layers, include[1]);
                ASSERT_NE(target, nullptr) << where << " includes " << include[1];
                EXPECT_TRUE(target == own || own->uses.count(target->name))
                    << where << ": " << own->name << " may not include " << include[1] << " ("
                    << target->name << ")";
            }
            if (!own->qt) {
                EXPECT_FALSE(std::regex_search(line, toolkit))
                    << where << ": " << own->name << " is toolkit-free";
            }
        }
    }
    // Without this, a walk that matched no includes would pass.
    EXPECT_GT(checked, 50u);
}

} // namespace
