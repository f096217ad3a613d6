/*
 * Decides whether a test may start an installed program, and runs promtool over a metrics file
 * where it may.
 */
#include "tests/support/outside.h"

#include "tests/support/runprocess.h"

#include <cstdlib>

std::optional<std::string> withoutprogram(const std::filesystem::path &program) {
    // Asked before the file system, so a package build refuses even an installed program. An empty
    // variable counts as unset.
    if (const char *building = std::getenv("DA7DARUZ_PACKAGE_BUILD"); building && *building)
        return "a package build starts no " + program.filename().string();
    if (!std::filesystem::exists(program))
        return program.string() + " is not installed";
    return std::nullopt;
}

std::string promtoolcomplaint(const std::filesystem::path &file) {
    if (withoutprogram("/usr/bin/promtool"))
        return {};
    // The shell is there for the redirection, as promtool reads the metrics from standard input.
    const auto check = runprocess(
        "/bin/sh", {"/bin/sh", "-c", "promtool check metrics < '" + file.string() + "'"}, {});
    if (check.exitstatus == 0)
        return {};
    return "promtool exited " + std::to_string(check.exitstatus) + ": " + check.out + check.err;
}
