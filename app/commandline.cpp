/*
 * Maps the first argument to an action and builds the help and version texts as plain strings;
 * printing them is left to the caller. The option table drives both the check and the help text,
 * so a new row appears in both. The executable's path supplies the name in the usage line.
 */
#include "app/commandline.h"

#include "app/buildinfo.h"
#include "common/shorttext.h"
#include "common/version.h"

#include <unistd.h>

TAction argumentcheck(int argc, const char *const *argv) {
    // An empty first argument counts as none and opens the window.
    if (argc < 2 || argv[1][0] == '\0')
        return TAction::window;
    const std::string_view argument = argv[1];
    auto code = TAction::refused;
    // Row 0 gives 10 (help) and row 1 gives 20 (version), so the rows must stay in the order of
    // the TAction values.
    auto codeof = [](std::size_t position) { return static_cast<TAction>(10 * (position + 1)); };
    for (std::size_t i = 0; i < optiontable.size(); ++i)
        if (argument == optiontable[i].shortoption)
            code = codeof(i);
    for (std::size_t i = 0; i < optiontable.size(); ++i)
        if (argument == optiontable[i].longoption)
            code = codeof(i);
    return code;
}

std::string programname(std::string_view exepath) {
    exepath = exepath.substr(0, shorttextlimit);
    if (!exepath.starts_with('/'))
        return {};
    // "/usr/bin/tool" gives "tool". The leading slash tested above guarantees that rfind finds
    // one.
    return std::string(exepath.substr(exepath.rfind('/') + 1));
}

std::string readexepath() {
    char buffer[shorttextlimit];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0)
        return {};
    // readlink writes no closing NUL, so the length it returns bounds the text; a longer path
    // arrives cut.
    return std::string(buffer, static_cast<std::size_t>(length));
}

namespace {

// Pads a line with blanks up to the given 1-based column.
void padtocolumn(std::string &line, std::size_t column) {
    // "  -h" has 4 characters, so column 8 adds 3 blanks; a line already that long stays as it is.
    if (line.size() < column - 1)
        line.append(column - 1 - line.size(), ' ');
}

} // namespace

std::string helptext(std::string_view name) {
    std::string text = "Usage:\n ";
    text.append(name).append(" [parameter]\n\nparameters:\n");
    for (const TOption &option : optiontable) {
        std::string line = "  ";
        line.append(option.shortoption);
        padtocolumn(line, 8);
        line.append(option.longoption);
        padtocolumn(line, 30);
        line.append(option.description);
        text.append(line).append("\n");
    }
    return text.append("\n");
}

std::string versiontext(const TBuildStamp &stamp) {
    std::string text(programtitle);
    text.append("\n\n");
    text.append("This application was compiled at ")
        .append(stamp.time)
        .append(" on ")
        .append(stamp.date)
        .append(" by ")
        .append(stamp.user)
        .append("\n");
    text.append(compilerlabel).append(compilerversion).append("\n");
    text.append("Target OS:   ").append(targetos).append("\n");
    text.append("Target CPU:  ").append(targetcpu).append("\n");
    return text;
}
