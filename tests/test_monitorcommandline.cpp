// The command lines of da7daruz-read, da7daruz-exporter and tq7vsim: the
// bounds of their values, and each program run with good and bad arguments.
#include "common/version.h"
#include "common/optionvalues.h"
#include "tests/support/loopbackdevice.h"
#include "tests/support/runprocess.h"
#include "tests/support/temphome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace {

// Tests the value parsers directly in this process, then runs the built programs and checks how
// they take their arguments. Each table row gives arguments, an exit status and a pattern for the
// first line of output, and runcases turns the rows into runs and expectations. In these tables
// status 0 goes with help and version output, 1 with a read that failed, and 3 with arguments that
// were refused or a port that is taken. The last test takes the options block of --help as the
// reference and looks for it in the README and, option by option, in the man pages.
const std::string reader = DA7DARUZ_READ_EXE;
const std::string exporter = DA7DARUZ_EXPORTER_EXE;
// Run only by the documentation test; it has no table of arguments here.
const std::string bridge = DA7DARUZ_MQTT_EXE;
const std::string simulator = TQ7VSIM_EXE;

TEST(OptionValues, Bounds) {
    // An empty optional means the text must be refused. Both ends of the range are covered: 0 is
    // refused and 86400 accepted, and numbers too large or too small for a double (1e400, 1e-400)
    // are refused rather than rounded to infinity or zero.
    const std::pair<const char *, std::optional<double>> seconds[] = {
        {"0", {}},    {"0.5", 0.5},  {".5", 0.5},   {"86400", 86400}, {"86400.5", {}},
        {"1e2", 100}, {"1e300", {}}, {"1e400", {}}, {"1e-400", {}},   {"nan", {}},
        {"inf", {}},  {"-1", {}},    {"+1", {}},    {"", {}},         {"5s", {}},
        {"0x10", {}}, {" 1", {}},
    };
    for (const auto &[text, expected] : seconds) {
        // A new string for each case, so a reason left by one refusal cannot count for the next.
        std::string why;
        EXPECT_EQ(parseseconds(text, &why), expected) << text;
        // A reason is given exactly when there is no value.
        EXPECT_EQ(why.empty(), expected.has_value()) << text;
    }
    // Unlike seconds, a port takes no fraction, exponent or sign, and 000080 is refused although
    // its value is in range. Port 0 is valid: the tests below use it to get a free port.
    const std::pair<const char *, std::optional<int>> ports[] = {
        {"0", 0},   {"65535", 65535}, {"65536", {}}, {"80.0", {}},   {"8e1", {}},
        {"-1", {}}, {"+80", {}},      {"", {}},      {"000080", {}}, {"99999999999", {}},
    };
    for (const auto &[text, expected] : ports)
        EXPECT_EQ(parseport(text), expected) << text;
    // A null host marks an address that must be refused. An empty host before the colon is
    // accepted, but empty brackets are not, and an IPv6 host needs its brackets: in ::1:80 nothing
    // tells the host's colons from the port's.
    const std::tuple<const char *, const char *, int> addresses[] = {
        {"127.0.0.1:80", "127.0.0.1", 80},
        {":9733", "", 9733},
        {"[::1]:0", "::1", 0},
        {"::1:80", nullptr, 0},
        {"9733", nullptr, 0},
        {"[]:80", nullptr, 0},
        {"host:", nullptr, 0},
        {"[::1]80", nullptr, 0},
    };
    for (const auto &[text, host, port] : addresses) {
        const auto address = parselistenaddress(text);
        // An assertion, not an expectation: past it, an address that was parsed has a host that is
        // not null, which the comparison below relies on.
        ASSERT_EQ(address.has_value(), host != nullptr) << text;
        if (address) {
            EXPECT_EQ(address->host, host) << text;
            EXPECT_EQ(address->port, port) << text;
        }
    }
}

struct TArgsCase {
    std::vector<std::string> args;
    // Also chooses the stream that firstline is matched against.
    int status;
    std::string firstline; // a regular expression for the whole first line
};

std::string firstline(const std::string &text) {
    // Without a newline find gives npos, and substr then returns the whole text.
    return text.substr(0, text.find('\n'));
}

// Runs each case and compares the exit status and the first line of stdout
// (status 0) or of stderr (any other).
void runcases(const std::string &program, const std::vector<TArgsCase> &cases) {
    for (const TArgsCase &c : cases) {
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), program);
        const auto result = runprocess(program, argv, {}, std::chrono::seconds(10));
        const std::string shown = testing::PrintToString(c.args);
        // A program still running after the ten seconds ends this table at once, but only this
        // function returns: the test that called it goes on.
        ASSERT_TRUE(result.finished) << shown;
        EXPECT_EQ(result.exitstatus, c.status) << shown << result.err;
        const std::string line = firstline(c.status == 0 ? result.out : result.err);
        // regex_match needs the whole line to match, so "Usage:" allows nothing after the colon.
        EXPECT_TRUE(std::regex_match(line, std::regex(c.firstline)))
            << shown << ": " << line << " does not match " << c.firstline;
        // A refusal is exactly one line on stderr, with no usage text after it.
        if (c.status == 3) {
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        }
    }
}

const std::string versionline(const std::string &name) {
    // The dots are escaped because the result is used as a pattern: 1.2 becomes 1\.2, which does
    // not match 1x2.
    return name + " " + std::regex_replace(std::string(version), std::regex("\\."), "\\.");
}

TEST(CommandLines, Reader) {
    // Nothing listens on this port, so a read fails at once. That tells good options from bad:
    // with good ones the program gets as far as connecting and exits with 1, with bad ones it
    // exits with 3.
    const std::string closed = "http://127.0.0.1:" + std::to_string(closedport());
    const std::string failed = "da7daruz-read: " + closed + ": connection refused";
    const std::string name = "da7daruz-read: ";
    runcases(
        reader,
        {
            {{"-h"}, 0, "Usage:"},
            {{"--help"}, 0, "Usage:"},
            {{"--version"}, 0, versionline("da7daruz-read")},
            {{"--wait=0.5", closed}, 1, failed},
            {{"--wait", "0.5", closed}, 1, failed},
            {{"--timeout", "86400", closed}, 1, failed},
            {{"--wait"}, 3, name + "--wait: needs a value"},
            {{"--timeout"}, 3, name + "--timeout: needs a value"},
            {{"--frobnicate", closed}, 3, name + "--frobnicate: unknown option"},
            {{"--wait", "0", closed}, 3, name + "--wait: 0 is not above 0 seconds"},
            {{"--wait", "86400.5", closed},
             3,
             name + "--wait: 86400\\.5 is more than 86400 seconds"},
            {{"--timeout=1e300", closed}, 3, name + "--timeout: 1e300 is more than 86400 seconds"},
            {{"--wait", "nan", closed},
             3,
             name + "--wait: nan is not a number of seconds above 0 and at most 86400"},
            {{"--format", "xml", closed}, 3, name + "--format: .*xml.*"},
            {{closed, closed}, 3, name + "only one URL; read several with --devices"},
            {{}, 3, name + "no URL and no --devices \\(see --help\\)"},
        });
}

TEST(CommandLines, Exporter) {
    TTempHome home;
    const std::string closed = "http://127.0.0.1:" + std::to_string(closedport());
    // Writes a file of count devices and gives its path. The count is in the name, so the files
    // for one and for two devices exist side by side.
    const auto devices = [&](int count) {
        const auto path = (home.path() / ("devices" + std::to_string(count) + ".ini")).string();
        // Not closed by hand: the destructor writes out the buffer when the lambda returns, before
        // a program opens the file.
        std::ofstream file(path);
        for (int i = 0; i < count; ++i)
            file << "[d" << i << "]\nurl=" << closed << "\nuid=x\n";
        chmod(path.c_str(), 0600);
        return path;
    };
    const std::string one = devices(1), two = devices(2);
    // The rows below give the address with --listen, yet the messages call the option
    // --web.listen-address.
    const std::string name = "da7daruz-exporter: ";
    runcases(exporter,
             {
                 {{"-h"}, 0, "Usage:"},
                 {{"--help"}, 0, "Usage:"},
                 {{"--version"}, 0, versionline("da7daruz-exporter")},
                 {{"--devices"}, 3, name + "--devices: needs a value"},
                 {{"--devices=" + one, "--bogus"}, 3, name + "--bogus: unknown option"},
                 {{"--devices", one, "extra"}, 3, name + "extra: unexpected argument"},
                 {{"--devices", one, "--timeout", "3000000"},
                  3,
                  name + "--timeout: 3000000 is more than 86400 seconds"},
                 {{"--devices", one, "--wait=0"}, 3, name + "--wait: 0 is not above 0 seconds"},
                 {{"--devices", one, "--listen", ":65536"},
                  3,
                  name + "--web.listen-address: 65536 is not a port \\(0 to 65535\\)"},
                 {{"--devices", one, "--listen", "127.0.0.1:80.0"},
                  3,
                  name + "--web.listen-address: 80\\.0 is not a port \\(0 to 65535\\)"},
                 {{"--devices", one, "--listen=:8e1"},
                  3,
                  name + "--web.listen-address: 8e1 is not a port \\(0 to 65535\\)"},
                 {{"--devices", one, "--listen", "::1:80"},
                  3,
                  name + "--web.listen-address: ::1:80: an IPv6 .*"},
                 {{}, 3, name + "--devices FILE is needed"},
             });

    // Those that start: the start line counts the devices right.
    const struct {
        std::vector<std::string> args;
        // A pattern for the log message after "listening on ". Port 0 lets the system choose, so
        // the port is matched as digits.
        std::string start;
    } started[] = {
        {{"--devices", one, "--listen", "127.0.0.1:0"}, "127\\.0\\.0\\.1:[0-9]+ for 1 device"},
        {{"--devices=" + two, "--listen=[::1]:0", "--timeout=0.5", "--wait", "86400"},
         "\\[::1\\]:[0-9]+ for 2 devices"},
    };
    for (const auto &s : started) {
        std::vector<std::string> argv = s.args;
        argv.insert(argv.begin(), exporter);
        // These arguments are good, so the exporter keeps serving; it runs in the background and
        // only its start line is read.
        TBackgroundProcess running(exporter, argv, true);
        const std::string line = running.readline();
        EXPECT_TRUE(std::regex_match(
            line, std::regex("ts=[0-9T:.-]+Z level=info msg=\"listening on " + s.start + "\"")))
            << line;
    }

    // A port that is taken says why.
    TLoopbackDevice holder({TReplyScript{}});
    // holder keeps the port in use until the test ends, so the exporter's bind must fail.
    const std::string taken = "127.0.0.1:" + std::to_string(holder.port());
    // This failure comes as a log line with time and level, not with the program's name in front
    // as for bad arguments, but it also exits with 3.
    runcases(exporter, {{{"--devices", one, "--listen", taken},
                         3,
                         "ts=[0-9T:.-]+Z level=error msg=\"cannot listen on " + taken +
                             ": Address already in use\""}});
}

TEST(CommandLines, Simulator) {
    const std::string name = "tq7vsim: ";
    // Where a pattern ends in .* only the option named in the message is fixed, not its wording.
    runcases(simulator,
             {
                 {{"-h"}, 0, "Usage:"},
                 {{"--help"}, 0, "Usage:"},
                 {{"--version"}, 0, versionline("tq7vsim")},
                 {{"--port"}, 3, name + "--port: needs a value"},
                 {{"--port", "65536"}, 3, name + "--port: 65536 is not a port \\(0 to 65535\\)"},
                 {{"--port=8e1"}, 3, name + "--port: 8e1 is not a port \\(0 to 65535\\)"},
                 {{"--count", "0"}, 3, name + "--count: .*"},
                 {{"--status=99"}, 3, name + "--status: .*"},
                 {{"--bogus"}, 3, name + "--bogus: unknown option"},
             });
}

// The README shows each program's options exactly as --help prints them, and
// each man page has an entry for every option.
TEST(CommandLines, DocumentedAsHelpPrintsThem) {
    std::stringstream readme;
    // If the README cannot be opened nothing is copied, and the searches below fail.
    readme << std::ifstream(DA7DARUZ_SOURCE_DIR "/README.md").rdbuf();
    const std::pair<std::string, std::string> programs[] = {{reader, "da7daruz-read"},
                                                            {exporter, "da7daruz-exporter"},
                                                            {bridge, "da7daruz-mqtt"},
                                                            {simulator, "tq7vsim"}};
    for (const auto &[program, name] : programs) {
        const std::string help = runprocess(program, {program, "--help"}, {}).out;
        // 9 is the length of "Options:\n", so start is the first character of the first option's
        // line.
        const auto start = help.find("Options:\n") + 9;
        // The block ends at the first blank line, and the + 1 keeps the newline of its last line.
        // For "Options:\n  -h\n\n" start is 9 and the blank line is found at 13, which gives the 5
        // characters "  -h\n".
        const std::string options = help.substr(start, help.find("\n\n", start) - start + 1);
        // The program's name must stand alone on the line directly above the options.
        EXPECT_NE(readme.str().find("\n" + name + "\n" + options), std::string::npos) << name;
        std::stringstream page;
        page << std::ifstream(std::string(DA7DARUZ_BINARY_DIR) +
                              (name == "tq7vsim" ? "/tools/" : "/monitor/") + name + ".1")
                    .rdbuf();
        const std::regex option("--([a-z.-]+)");
        // The iterator refers to options and option without copying them, so both must outlive the
        // loop.
        for (auto it = std::sregex_iterator(options.begin(), options.end(), option);
             it != std::sregex_iterator(); ++it) {
            // Man page source writes a hyphen as \-, so --min-interval is looked up as
            // \-\-min\-interval.
            const std::string entry =
                "\\-\\-" + std::regex_replace((*it)[1].str(), std::regex("-"), "\\-");
            EXPECT_NE(page.str().find(entry), std::string::npos) << name << ": " << entry;
        }
    }
}

} // namespace
