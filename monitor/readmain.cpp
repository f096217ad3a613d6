// da7daruz-read: one read of one controller, or of the devices of a devices
// file, for people and scripts.
#include "common/ascii.h"
#include "common/files.h"
#include "common/version.h"
#include "monitor/devicesfile.h"
#include "monitor/options.h"
#include "monitor/report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The exit statuses promised here come from two places: exitstatus gives 0 to 2, and main's
// handler of TUsageError gives 3.
constexpr std::string_view help =
    "Usage:\n"
    "  da7daruz-read [OPTIONS] URL\n"
    "  da7daruz-read [OPTIONS] --devices FILE [NAME...]\n"
    "\n"
    "Reads TQ7V controllers once and reports what they show.\n"
    "\n"
    "  --devices FILE       read the devices of FILE (all, or those named)\n"
    "  --uid-file FILE      the UID for URL: the first line of FILE\n"
    "                       (else DA7DARUZ_UID; never on the command line)\n"
    "  --format FORMAT      text (default), json or prometheus\n"
    "  --wait SECONDS       the longest single wait for data (default 90)\n"
    "  --timeout SECONDS    a deadline for the whole read of one device\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 all read and complete, 1 a device could not be read,\n"
    "2 a device's replies were short, 3 a usage or configuration error.\n";

// Thrown by parseargs, uidfor and devicesfor, and caught in main, which prints what and returns 3.
// All three run before the first read, so a wrong call contacts no controller.
struct TUsageError {
    std::string what;
};

// After parseargs exactly one of url and devicesfile is set, and names is filled only along with
// devicesfile. Without a timeout main sets no deadline.
struct TRun {
    std::string format = "text";
    double wait = 90;
    std::optional<double> timeout;
    std::optional<std::string> devicesfile, uidfile, url;
    std::vector<std::string> names;
};

// One pass from left to right, so order matters: a plain argument is a device name only after
// --devices, and a URL before it. When an option comes twice, the last one counts.
TRun parseargs(int argc, char **argv) {
    TRun run;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Moves i on, so the loop does not see the value as an argument of its own. arg keeps
        // viewing the option, which is how the messages can still name it.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw TUsageError{std::string(arg) + " needs a value"};
            return argv[++i];
        };
        if (arg == "--devices") {
            run.devicesfile = value();
        } else if (arg == "--uid-file") {
            run.uidfile = value();
        } else if (arg == "--format") {
            run.format = value();
            if (run.format != "text" && run.format != "json" && run.format != "prometheus")
                throw TUsageError{"--format must be text, json or prometheus"};
        } else if (arg == "--wait" || arg == "--timeout") {
            // Both options share the check; emplace is what makes the timeout present, and the
            // choice then yields a double to assign to in either case.
            const auto seconds = parseseconds(value());
            if (!seconds)
                throw TUsageError{std::string(arg) + " needs a number of seconds above 0"};
            (arg == "--wait" ? run.wait : run.timeout.emplace()) = *seconds;
        } else if (arg.starts_with("--")) {
            throw TUsageError{"unknown option " + std::string(arg)};
        } else if (run.devicesfile) {
            run.names.emplace_back(arg);
        } else if (!run.url) {
            run.url = arg;
        } else {
            throw TUsageError{"only one URL; read several with --devices"};
        }
    }
    if (run.url && run.devicesfile)
        throw TUsageError{"give a URL or --devices, not both"};
    if (!run.url && !run.devicesfile)
        throw TUsageError{"no URL and no --devices (see --help)"};
    return run;
}

// The file named by --uid-file wins over the environment, and with neither the UID is empty.
// Called for a URL only.
std::string uidfor(const TRun &run) {
    if (run.uidfile) {
        const auto text = readwhole(*run.uidfile, 1u << 20);
        if (!text)
            throw TUsageError{*run.uidfile + ": cannot be read"};
        return text->substr(0, findlinebreak(*text));
    }
    const char *fromenv = std::getenv("DA7DARUZ_UID");
    return fromenv ? fromenv : "";
}

// The devices to read: the one URL, or those of the file that are named.
std::vector<TDevice> devicesfor(const TRun &run) {
    if (run.url) {
        // withoutuserinfo returns its input unchanged when there is nothing to strip, so a
        // difference means user information: "u:p@host" would become "host" and is refused.
        if (withoutuserinfo(*run.url) != *run.url)
            throw TUsageError{"a URL with user information would show its password to others; "
                              "put it in a devices file and use --devices"};
        return {{withoutuserinfo(*run.url), *run.url, uidfor(run)}};
    }
    const TDevicesFile file = readdevicesfile(*run.devicesfile);
    if (file.error)
        throw TUsageError{*file.error};
    if (file.warning)
        std::fprintf(stderr, "da7daruz-read: warning: %s\n", file.warning->c_str());
    if (run.names.empty())
        return file.devices;
    std::vector<TDevice> chosen;
    // The order on the command line is kept, and a name given twice is read twice.
    for (const std::string &name : run.names) {
        const auto found = std::find_if(file.devices.begin(), file.devices.end(),
                                        [&](const TDevice &device) { return device.name == name; });
        if (found == file.devices.end())
            throw TUsageError{*run.devicesfile + ": no device named \"" + name + "\""};
        chosen.push_back(*found);
    }
    return chosen;
}

// A failed read outranks a short reply, so it ends the search: short then failed gives 1, short
// then complete gives 2, and no readouts at all give 0.
int exitstatus(const std::vector<TReadout> &readouts) {
    int status = 0;
    for (const TReadout &readout : readouts) {
        if (readout.code == TReadCode::failed)
            return 1;
        if (readout.code == TReadCode::tooshort)
            status = 2;
    }
    return status;
}

} // namespace

int main(int argc, char **argv) {
    // Looked for before parsing, so --help and --version answer even when the other arguments are
    // wrong.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            std::fwrite(help.data(), 1, help.size(), stdout);
            return 0;
        }
        if (std::string_view(argv[i]) == "--version") {
            std::printf("da7daruz-read %s\n", std::string(version).c_str());
            return 0;
        }
    }
    try {
        const TRun run = parseargs(argc, argv);
        const std::vector<TDevice> devices = devicesfor(run);
        std::vector<TReadout> readouts;
        for (const TDevice &device : devices) {
            // Made anew for each device, since the deadline counts from now: three devices with
            // --timeout 10 may take 30 seconds in all.
            TReadLimits limits(millisecondsof(run.wait));
            if (run.timeout)
                limits.deadline = std::chrono::steady_clock::now() + secondsof(*run.timeout);
            readouts.push_back(readone(device.name, device.url, device.uid, limits));
            if (readouts.back().code != TReadCode::complete)
                std::fprintf(stderr, "da7daruz-read: %s: %s\n", device.name.c_str(),
                             failureline(readouts.back().code).c_str());
        }
        std::string out;
        if (run.format == "prometheus") {
            out = metricsreport(readouts);
        } else if (run.format == "json") {
            nlohmann::ordered_json all = nlohmann::ordered_json::array();
            for (const TReadout &readout : readouts)
                all.push_back(jsonreport(readout));
            // A URL gives a single object, which all[0] is sure to hold as devicesfor returned one
            // device; a devices file gives an array, even for one device.
            out = (run.url ? all[0] : all).dump(2) + "\n";
        } else {
            for (const TReadout &readout : readouts) {
                if (run.devicesfile)
                    out += "Device: " + readout.device + "\n";
                out += textreport(readout);
            }
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        return exitstatus(readouts);
    } catch (const TUsageError &error) {
        std::fprintf(stderr, "da7daruz-read: %s\n", error.what.c_str());
        return 3;
    }
}
