// da7daruz-read: one read of one controller, or of the devices of a devices
// file, for people and scripts.
#include "common/ascii.h"
#include "common/files.h"
#include "monitor/cli/commandline.h"
#include "monitor/core/devicesfile.h"
#include "monitor/core/report.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Thrown by the steps after parsing when the input cannot be used; main() catches it and exits
// with the status of usageerror(), which is 3.
struct TUsageError {
    std::string what;
};

// Filled by reference during parse(). The initial values are the defaults, and an empty
// devicesfile is what selects the reading of a single URL.
struct TOptions {
    std::string format = "text";
    double wait = 90;
    std::size_t replybytes = monitorreplybytes;
    std::optional<double> timeout;
    std::string devicesfile, uidfile;
    std::vector<std::string> arguments; // the URL, or the names of devices
};

void addoptions(TCommandLine &line, TOptions &options) {
    line.file("--devices", options.devicesfile, "read the devices of FILE (all, or those named)");
    line.file("--uid-file", options.uidfile,
              "the UID for URL: the first line of FILE\n"
              "(else DA7DARUZ_UID; never on the command line)");
    line.app()
        .add_option("--format", options.format, "text, json or prometheus (default text)")
        ->option_text("FORMAT")
        ->check(CLI::IsMember({"text", "json", "prometheus"}));
    line.seconds("--wait", options.wait, "the longest single wait for data");
    line.replybytes(options.replybytes);
    line.seconds("--timeout", options.timeout, "a deadline for the read of one device");
    // An empty group name makes CLI11 leave these positional arguments out of the options in the
    // help; the usage lines already show them as URL and NAME.
    line.app().add_option("arguments", options.arguments)->group("");
}

// The URL, or the devices file with the names chosen from it.
void checkarguments(const TOptions &options) {
    // Without --devices exactly one argument must be there, which devicesfor() relies on when it
    // takes element 0. With --devices any number of names passes, and none means all devices.
    if (options.devicesfile.empty() && options.arguments.empty())
        throw TUsageError{"no URL and no --devices (see --help)"};
    if (options.devicesfile.empty() && options.arguments.size() > 1)
        throw TUsageError{"only one URL; read several with --devices"};
}

std::string uidfor(const TOptions &options) {
    // A UID file that was asked for wins over the environment, and a failure to read it is an
    // error, not a reason to fall back on the variable.
    if (!options.uidfile.empty()) {
        // A missing file reads as empty, which would be the empty UID.
        struct stat status {};
        if (stat(options.uidfile.c_str(), &status) != 0)
            throw TUsageError{options.uidfile + ": cannot be read: " + std::strerror(errno)};
        const auto text = readwhole(options.uidfile, 1u << 20);
        if (!text)
            throw TUsageError{options.uidfile +
                              ": cannot be read (a regular file of at most 1 MiB)"};
        // Only the text before the first line break counts, so the newline that editors leave at
        // the end does not become part of the UID.
        return text->substr(0, findlinebreak(*text));
    }
    // getenv() gives null for an unset variable, and a std::string must not be built from null;
    // unset therefore means the empty UID.
    const char *fromenv = std::getenv("DA7DARUZ_UID");
    return fromenv ? fromenv : "";
}

// The devices to read: the one URL, or those of the file that are named.
std::vector<TDevice> devicesfor(const TOptions &options) {
    if (options.devicesfile.empty()) {
        const std::string &url = options.arguments[0];
        // A URL that changes when its user information is removed had some, and other users can
        // often see the arguments of a process. Past this test both texts are equal, so the URL
        // also serves as the device's name.
        if (withoutuserinfo(url) != url)
            throw TUsageError{"a URL with user information would show its password to others; "
                              "put it in a devices file and use --devices"};
        return {{withoutuserinfo(url), url, uidfor(options)}};
    }
    const TDevicesFile file = readdevicesfile(options.devicesfile);
    if (file.error)
        throw TUsageError{*file.error};
    // Goes to stderr, so that JSON or Prometheus output on stdout stays readable for programs.
    if (file.warning)
        std::fprintf(stderr, "da7daruz-read: warning: %s\n", file.warning->c_str());
    if (options.arguments.empty())
        return file.devices;
    std::vector<TDevice> chosen;
    // The result follows the order of the command line, not of the file. Names must match exactly,
    // letter case included, and a name given twice is read twice.
    for (const std::string &name : options.arguments) {
        const auto found = std::find_if(file.devices.begin(), file.devices.end(),
                                        [&](const TDevice &device) { return device.name == name; });
        if (found == file.devices.end())
            throw TUsageError{options.devicesfile + ": no device named \"" + name + "\""};
        chosen.push_back(*found);
    }
    return chosen;
}

// Reads every device at once on one loop of this thread; the readouts come
// in the order of the devices.
std::vector<TReadout> readall(const std::vector<TDevice> &devices, const TOptions &options) {
    TReadLoop loop;
    // Sized up front so that each callback fills its own slot, whatever order the fetches finish
    // in: of two devices, the second may finish first and still lands in readouts[1].
    std::vector<TReadout> readouts(devices.size());
    std::vector<TReadStart> starts;
    for (const TDevice &device : devices) {
        starts.push_back(beginread(device.name, device.url, device.uid,
                                   {millisecondsof(options.wait), options.replybytes},
                                   options.timeout));
        // The limits must be in place before the fetch, since readoutof() is given the whole
        // start. For a single URL they are empty.
        starts.back().room = device.limits;
    }
    // A second pass, so that starts no longer grows, and its elements no longer move, once fetches
    // use them. The index is captured by value because i goes on changing; the vectors are
    // captured by reference and live past runall().
    for (std::size_t i = 0; i < devices.size(); ++i) {
        loop.fetch(starts[i].addresses, starts[i].limits, [&, i](TFetchResult fetched) {
            readouts[i] = readoutof(starts[i], std::move(fetched));
        });
    }
    loop.runall();
    // Reported after the loop has ended, so the messages come in the order of the devices.
    // Incomplete readouts stay in the result and reach the report too.
    for (const TReadout &readout : readouts)
        if (readout.code != TReadCode::complete)
            std::fprintf(stderr, "da7daruz-read: %s: %s\n", readout.device.c_str(),
                         failureline(readout).c_str());
    return readouts;
}

int exitstatus(const std::vector<TReadout> &readouts) {
    // A failed read outweighs a short one wherever it stands: tooshort then failed gives 1,
    // tooshort then complete gives 2.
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
    TCommandLine line("da7daruz-read",
                      "  da7daruz-read [OPTIONS] URL\n"
                      "  da7daruz-read [OPTIONS] --devices FILE [NAME...]\n",
                      "Reads TQ7V controllers once and reports what they show.\n",
                      "Exit status: 0 all read and complete, 1 a device could not be read,\n"
                      "2 a device's replies were short, 3 a usage or configuration error,\n"
                      "4 the output could not be written.");
    // A closed pipe is a failed write, reported as one, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    TOptions options;
    addoptions(line, options);
    // This tests whether there is a status, not its value: --help gives 0, which must still end
    // the program.
    if (const auto status = line.parse(argc, argv))
        return *status;
    try {
        checkarguments(options);
        const std::vector<TDevice> devices = devicesfor(options);
        const std::vector<TReadout> readouts = readall(devices, options);
        // The report is built whole before anything is written, so one check below covers all of
        // the output.
        std::string out;
        if (options.format == "prometheus") {
            out = metricsreport(readouts);
        } else if (options.format == "json") {
            nlohmann::ordered_json all = nlohmann::ordered_json::array();
            for (const TReadout &readout : readouts)
                all.push_back(jsonreport(readout));
            // A single URL prints a bare object. With --devices it is an array even for one
            // device, so scripts get the same shape however many names they give.
            out = (options.devicesfile.empty() ? all[0] : all).dump(2) + "\n";
        } else {
            // IsMember in addoptions() lets no other name through, so what is left here is "text".
            for (const TReadout &readout : readouts) {
                if (!options.devicesfile.empty())
                    out += "Device: " + readout.device + "\n";
                out += textreport(readout);
            }
        }
        // A full disk or a reader that went away is no silent success.
        if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() ||
            std::fflush(stdout) != 0) {
            // The flush is tested as well because fwrite() may only have filled stdio's buffer,
            // where a full disk does not show yet. Status 4 then replaces what exitstatus() would
            // say about the devices.
            std::fprintf(stderr, "da7daruz-read: cannot write the output: %s\n",
                         std::strerror(errno));
            return 4;
        }
        return exitstatus(readouts);
    } catch (const TUsageError &error) {
        return line.usageerror(error.what);
    }
}
