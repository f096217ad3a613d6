#include "tests/support/runprocess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

extern char **environ;

namespace {

std::vector<char *> pointers(std::vector<std::string> &texts) {
    std::vector<char *> list;
    for (auto &text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

// Starts the program with its standard output into a new pipe; gives its pid
// (-1 when it could not start) and the pipe's reading end.
std::pair<pid_t, int> spawn(const std::string &program, std::vector<std::string> argv,
                            std::vector<std::string> environment) {
    int pipefds[2];
    if (pipe2(pipefds, O_CLOEXEC) != 0)
        return {-1, -1};
    auto args = pointers(argv);
    auto envp = pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefds[1], STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipefds[1]);
    return {pid, pipefds[0]};
}

std::vector<std::string> currentenvironment() {
    std::vector<std::string> entries;
    for (char **entry = environ; *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

} // namespace

TProcessResult runprocess(const std::string &program, const std::vector<std::string> &argv,
                          const std::vector<std::string> &extraenv,
                          std::chrono::milliseconds deadline) {
    TProcessResult result;
    std::vector<std::string> environment = currentenvironment();
    environment.insert(environment.end(), extraenv.begin(), extraenv.end());
    const auto [pid, out] = spawn(program, argv, environment);
    if (pid < 0) {
        if (out >= 0)
            close(out);
        return result;
    }
    const auto end = std::chrono::steady_clock::now() + deadline;
    bool open = true;
    while (open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd waiter{out, POLLIN, 0};
        const int ready = poll(&waiter, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[4096];
        const ssize_t got = read(out, buffer, sizeof buffer);
        if (got > 0)
            result.out.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            open = false;
    }
    close(out);
    if (open)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    result.finished = !open && WIFEXITED(status);
    if (WIFEXITED(status))
        result.exitstatus = WEXITSTATUS(status);
    return result;
}

TBackgroundProcess::TBackgroundProcess(const std::string &program,
                                       const std::vector<std::string> &argv) {
    std::tie(pid, out) = spawn(program, argv, currentenvironment());
}

TBackgroundProcess::~TBackgroundProcess() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    if (out >= 0)
        close(out);
}

std::string TBackgroundProcess::readline(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (pending.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd waiter{out, POLLIN, 0};
        if (left.count() <= 0 || poll(&waiter, 1, static_cast<int>(left.count())) <= 0)
            return {};
        char buffer[512];
        const ssize_t got = read(out, buffer, sizeof buffer);
        if (got <= 0)
            return {};
        pending.append(buffer, static_cast<std::size_t>(got));
    }
    const auto newline = pending.find('\n');
    std::string line = pending.substr(0, newline);
    pending.erase(0, newline + 1);
    return line;
}
