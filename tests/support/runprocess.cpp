#include "tests/support/runprocess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

TProcessResult runprocess(const std::string &program, const std::vector<std::string> &argv,
                          const std::vector<std::string> &extraenv,
                          std::chrono::milliseconds deadline) {
    TProcessResult result;
    int pipefds[2];
    if (pipe2(pipefds, O_CLOEXEC) != 0)
        return result;

    std::vector<std::string> envstrings;
    for (char **entry = environ; *entry; ++entry)
        envstrings.emplace_back(*entry);
    envstrings.insert(envstrings.end(), extraenv.begin(), extraenv.end());
    std::vector<char *> envp, args;
    for (auto &entry : envstrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argcopy = argv;
    for (auto &arg : argcopy)
        args.push_back(arg.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipefds[1]);
    if (spawned != 0) {
        close(pipefds[0]);
        return result;
    }

    const auto end = std::chrono::steady_clock::now() + deadline;
    bool open = true;
    while (open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd waiter{pipefds[0], POLLIN, 0};
        const int ready = poll(&waiter, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[4096];
        const ssize_t got = read(pipefds[0], buffer, sizeof buffer);
        if (got > 0)
            result.out.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            open = false;
    }
    close(pipefds[0]);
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
    int pipefds[2];
    if (pipe2(pipefds, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> argcopy = argv;
    std::vector<char *> args;
    for (auto &arg : argcopy)
        args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefds[1], STDOUT_FILENO);
    pid_t child = -1;
    if (posix_spawn(&child, program.c_str(), &actions, nullptr, args.data(), environ) == 0)
        pid = child;
    posix_spawn_file_actions_destroy(&actions);
    close(pipefds[1]);
    out = pipefds[0];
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
