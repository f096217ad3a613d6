/*
 * Wraps a CLI11 parser so that programs share option types, a help layout and one form of error.
 * The constructor sets up help, version and the handling of leftovers; the helpers then bind
 * options to the caller's variables, and parse() fills these and turns CLI11's exceptions into an
 * exit status. Targets are held by reference, so they must live until parse() has returned.
 * Numeric defaults shown in the help are read from the targets when an option is added, so they
 * must be set by then.
 */
#include "monitor/cli/commandline.h"

#include "common/version.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Help as "Usage:" lines, the program's text, its options, then its footer.
class THelpLayout : public CLI::Formatter {
public:
    THelpLayout(std::string usage, std::string about, std::string footer)
        : usage(std::move(usage)), about(std::move(about)), footer(std::move(footer)) {
        column_width(26);
    }
    std::string make_help(const CLI::App *app, std::string,
                          CLI::AppFormatMode mode) const override {
        std::string options = make_groups(app, mode);
        // Trailing line breaks are cut so that the text below puts exactly one after the options,
        // and a blank line only when a footer follows.
        while (options.ends_with('\n'))
            options.pop_back();
        return "Usage:\n" + usage + "\n" + about + options + "\n" +
               (footer.empty() ? "" : "\n" + footer + "\n");
    }

private:
    std::string usage, about, footer;
};

// An option whose value is read by a parser of optionvalues.h; a refusal is a
// usage error naming the option.
template <class TTarget, class TParser>
CLI::Option *typed(CLI::App &cli, const std::string &name, TTarget &target, TParser parser,
                   const std::string &help) {
    // The callback runs later, inside parse(), so it keeps its own copies of name and parser; only
    // target is a reference. A refused text throws before the assignment, so target keeps its
    // former value.
    return cli.add_option_function<std::string>(
        name,
        [&target, name, parser](const std::string &text) {
            std::string why;
            const auto value = parser(text, &why);
            if (!value)
                throw CLI::ValidationError(name, why);
            target = *value;
        },
        help);
}

// CLI11's text for an option given without its value, said plainly.
std::string plainly(const CLI::ParseError &error) {
    const std::string what = error.what();
    // CLI11 puts the option's name and a colon before its count of missing values. A text such as
    // "--wait: ..." becomes "--wait: needs a value"; one of another form is passed on unchanged.
    if (error.get_name() == "ArgumentMismatch") {
        const auto colon = what.find(':');
        if (colon != std::string::npos && what.starts_with("-"))
            return what.substr(0, colon) + ": needs a value";
    }
    return what;
}

} // namespace

std::string counted(std::size_t count, std::string_view noun) {
    // Every count but 1 gets a plain "s", so 0 gives "0 devices"; a noun with an irregular plural
    // does not fit.
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

TCommandLine::TCommandLine(std::string program, std::string usage, std::string about,
                           std::string footer)
    : program(program), cli(std::string(), program) {
    cli.formatter(
        std::make_shared<THelpLayout>(std::move(usage), std::move(about), std::move(footer)));
    cli.set_help_flag("-h,--help", "show this text and exit");
    // This is the parameter program, still whole because the initializers copied it instead of
    // moving it.
    cli.set_version_flag("--version", program + " " + std::string(version),
                         "show the version and exit");
    // Without this CLI11 would throw its own error for leftover arguments; with it they are kept,
    // and parse() words the message.
    cli.allow_extras();
}

CLI::Option *TCommandLine::seconds(const std::string &name, double &target,
                                   const std::string &help) {
    return typed(cli, name, target, parseseconds,
                 help + " (default " + shortestnumber(target) + ")")
        ->option_text("SECONDS");
}

CLI::Option *TCommandLine::seconds(const std::string &name, std::optional<double> &target,
                                   const std::string &help) {
    return typed(cli, name, target, parseseconds, help + " (default none)")->option_text("SECONDS");
}

CLI::Option *TCommandLine::replybytes(std::size_t &target) {
    // Both ends of the range are allowed: 1024 and 16 << 20 = 16777216 bytes.
    return cli
        .add_option("--max-reply-bytes", target,
                    "the most bytes one reply of a device may\n"
                    "have (default " +
                        std::to_string(target) + ")")
        ->option_text("N")
        ->check(CLI::Range(std::size_t{1024}, std::size_t{16} << 20));
}

CLI::Option *TCommandLine::listenaddresses(const std::string &names,
                                           std::vector<TListenAddress> &target,
                                           const std::string &shown, const std::string &help) {
    // Error messages name the first spelling only: "-l,--listen" gives "-l". Without a comma
    // find() returns npos and the whole text is kept.
    const std::string name = names.substr(0, names.find(','));
    return cli
        .add_option_function<std::vector<std::string>>(
            names,
            [&target, name](const std::vector<std::string> &texts) {
                // CLI11 hands over all the addresses in one call, so the default is dropped once
                // and the addresses then add up.
                target.clear();
                for (const std::string &text : texts) {
                    std::string why;
                    const auto value = parselistenaddress(text, &why);
                    if (!value)
                        throw CLI::ValidationError(name, why);
                    target.push_back(*value);
                }
            },
            help + " (default " + shown + ")")
        ->option_text("ADDRESS:PORT")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

CLI::Option *TCommandLine::port(const std::string &name, int &target, const std::string &help) {
    return typed(cli, name, target, parseport, help + " (default " + std::to_string(target) + ")")
        ->option_text("PORT");
}

CLI::Option *TCommandLine::text(const std::string &name, std::string &target,
                                const std::string &value, const std::string &help) {
    return cli.add_option(name, target, help)->option_text(value);
}

CLI::Option *TCommandLine::file(const std::string &name, std::string &target,
                                const std::string &help) {
    return text(name, target, "FILE", help);
}

CLI::Option *TCommandLine::servicedevices(std::string &target) {
    // Set before parsing, so that a --devices on the command line overwrites it. Without the
    // variable, target stays as the caller left it.
    if (const char *credentials = std::getenv("CREDENTIALS_DIRECTORY"))
        target = std::string(credentials) + "/devices.ini";
    return file("--devices", target,
                "the devices file (default: devices.ini in\n"
                "$CREDENTIALS_DIRECTORY when that is set)");
}

std::optional<int> TCommandLine::parse(int argc, char **argv) {
    try {
        // CallForHelp and CallForVersion derive from ParseError, so their handlers must stand
        // before its handler, or --help would end as a usage error.
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::fputs(cli.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion &call) {
        std::printf("%s\n", call.what());
        return 0;
    } catch (const CLI::ParseError &error) {
        return usageerror(plainly(error));
    }
    // Only the first leftover is reported: "--colour" would be an unknown option, "colour" an
    // unexpected argument.
    const auto extra = cli.remaining();
    if (!extra.empty())
        return usageerror(shownvalue(extra[0]) + (extra[0].starts_with("-")
                                                      ? ": unknown option"
                                                      : ": unexpected argument"));
    return std::nullopt;
}

int TCommandLine::usageerror(const std::string &what) const {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), what.c_str());
    return usagestatus;
}
