/*
 * Brings a service from its arguments to the point where it can start threads: parseservice()
 * settles the options and the log, startservice() the signal mask.
 */
#include "monitor/cli/service.h"

#include <pthread.h>

namespace {

void addlogoptions(TCommandLine &line, TLog &log) {
    line.app()
        .add_option_function<std::string>(
            "--log.level", [&log](const std::string &name) { log.setlevel(*levelnamed(name)); },
            "debug, info, warn or error (default info)")
        ->option_text("LEVEL")
        ->check(CLI::IsMember({"debug", "info", "warn", "error"}));
    line.app()
        .add_option_function<std::string>(
            "--log.format",
            [&log](const std::string &name) { log.setformat(*logformatnamed(name)); },
            "logfmt or json (default logfmt)")
        ->option_text("FORMAT")
        ->check(CLI::IsMember({"logfmt", "json"}));
}

} // namespace

std::optional<int> parseservice(TCommandLine &line, TLog &log, int argc, char **argv,
                                const std::string &devices) {
    addlogoptions(line, log);
    if (const auto status = line.parse(argc, argv))
        return status;
    // devices refers to the string an option fills, so it means something only after parse().
    // Testing it after the status lets --help work without it.
    if (devices.empty())
        return line.usageerror("--devices FILE is needed");
    return std::nullopt;
}

sigset_t startservice() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&signals, signal);
    // New threads inherit the mask of their creator; one started before this call would keep its
    // own.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}
