#pragma once

#include "monitor/cli/commandline.h"
#include "monitor/core/log.h"

#include <csignal>
#include <optional>
#include <string>

// The start the exporter and the bridge share.

// Adds --log.level and --log.format, which set the log as they are parsed,
// and parses the command line; then devices, which an option of the
// program's fills, must have been given. Nothing when the service goes on;
// otherwise the status to exit with.
std::optional<int> parseservice(TCommandLine &line, TLog &log, int argc, char **argv,
                                const std::string &devices);

// Before any thread starts: SIGTERM, SIGINT and SIGHUP blocked on every
// thread, to be taken where the service waits for them, and the pool of
// name lookups started unless the read loops look names up themselves.
// The signals.
sigset_t startservice();
