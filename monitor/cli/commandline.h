#pragma once

// The command lines of the monitoring programs and the simulator, on CLI11:
// the value types they share (seconds, ports, listen addresses), the options
// they share, help, version, and usage errors as one line on stderr.

#include "common/optionvalues.h"

#include <CLI/CLI.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The exit status of a usage or configuration error.
inline constexpr int usagestatus = 3;

// "1 device", "2 devices".
std::string counted(std::size_t count, std::string_view noun);

// One program's command line. The program adds its options through app() or
// the typed helpers below, then calls parse().
class TCommandLine {
public:
    // usage: the lines after "Usage:" (without it); about: what the program
    // does; footer: what comes after the options (exit statuses, files).
    TCommandLine(std::string program, std::string usage, std::string about,
                 std::string footer = {});

    CLI::App &app() { return cli; }

    // An option of seconds; its default in the help is the value target has
    // now, or none for an optional.
    CLI::Option *seconds(const std::string &name, double &target, const std::string &help);
    CLI::Option *seconds(const std::string &name, std::optional<double> &target,
                         const std::string &help);
    // Given once for each address, which replace the default.
    CLI::Option *listenaddresses(const std::string &names, std::vector<TListenAddress> &target,
                                 const std::string &shown, const std::string &help);
    CLI::Option *port(const std::string &name, int &target, const std::string &help);
    // An option of text, shown as <value> in the help.
    CLI::Option *text(const std::string &name, std::string &target, const std::string &value,
                      const std::string &help);
    CLI::Option *file(const std::string &name, std::string &target, const std::string &help);
    // --devices FILE of a service: devices.ini in $CREDENTIALS_DIRECTORY
    // when that is set and the option is not given.
    CLI::Option *servicedevices(std::string &target);
    // --max-reply-bytes N: the most bytes one reply of a device may have.
    CLI::Option *replybytes(std::size_t &target);

    // Parses the arguments. Nothing when the program goes on; otherwise the
    // status to exit with: 0 after --help or --version (written to stdout),
    // usagestatus after a usage error (written to stderr).
    std::optional<int> parse(int argc, char **argv);

    // Writes "PROGRAM: what" on stderr and gives usagestatus, for errors the
    // program finds itself after parsing.
    int usageerror(const std::string &what) const;

private:
    std::string program;
    CLI::App cli;
};
