/*
 * Registers two options whose callbacks change the log during parsing, so the log must outlive the
 * parse; IsMember refuses other names before a callback dereferences what its lookup returned.
 */
#include "monitor/cli/logoptions.h"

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
