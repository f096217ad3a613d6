#include "tests/support/runprocess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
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

struct TSpawned {
    pid_t pid = -1; // -1 when it could not start
    int out = -1;
    int err = -1;
};

// Starts the program with its standard output into a new pipe, and its
// standard error into a second one when asked, or into the first one when
// merged.
TSpawned spawn(const std::string &program, std::vector<std::string> argv,
               std::vector<std::string> environment, bool witherr, bool merged = false) {
    TSpawned started;
    int outfds[2], errfds[2] = {-1, -1};
    if (pipe2(outfds, O_CLOEXEC) != 0)
        return started;
    if (witherr && pipe2(errfds, O_CLOEXEC) != 0) {
        close(outfds[0]);
        close(outfds[1]);
        return started;
    }
    auto args = pointers(argv);
    auto envp = pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outfds[1], STDOUT_FILENO);
    if (merged)
        posix_spawn_file_actions_adddup2(&actions, outfds[1], STDERR_FILENO);
    if (witherr)
        posix_spawn_file_actions_adddup2(&actions, errfds[1], STDERR_FILENO);
    if (posix_spawn(&started.pid, program.c_str(), &actions, nullptr, args.data(), envp.data()) !=
        0)
        started.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(outfds[1]);
    started.out = outfds[0];
    if (witherr) {
        close(errfds[1]);
        started.err = errfds[0];
    }
    return started;
}

std::vector<std::string> currentenvironment() {
    std::vector<std::string> entries;
    for (char **entry = environ; *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

std::vector<std::string> changedenvironment(const std::vector<std::string> &changes) {
    std::vector<std::string> entries = currentenvironment();
    for (const std::string &change : changes) {
        const std::string name = change.substr(0, change.find('='));
        std::erase_if(entries, [&](const std::string &entry) {
            return entry.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (change.find('=') != std::string::npos)
            entries.push_back(change);
    }
    return entries;
}

} // namespace

TProcessResult runprocess(const std::string &program, const std::vector<std::string> &argv,
                          const std::vector<std::string> &extraenv,
                          std::chrono::milliseconds deadline) {
    TProcessResult result;
    const TSpawned child = spawn(program, argv, changedenvironment(extraenv), true);
    if (child.pid < 0) {
        for (const int fd : {child.out, child.err})
            if (fd >= 0)
                close(fd);
        return result;
    }
    const auto end = std::chrono::steady_clock::now() + deadline;
    pollfd waiters[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    std::string *into[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        const int ready = poll(waiters, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        for (std::size_t i = 0; i < 2; ++i) {
            if (waiters[i].fd < 0 || waiters[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = read(waiters[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(waiters[i].fd);
                waiters[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd &waiter : waiters)
        if (waiter.fd >= 0)
            close(waiter.fd);
    if (open > 0)
        kill(child.pid, SIGKILL);
    int status = 0;
    waitpid(child.pid, &status, 0);
    result.finished = open == 0 && WIFEXITED(status);
    if (WIFEXITED(status))
        result.exitstatus = WEXITSTATUS(status);
    return result;
}

TBackgroundProcess::TBackgroundProcess(const std::string &program,
                                       const std::vector<std::string> &argv, bool witherr) {
    const TSpawned child = spawn(program, argv, currentenvironment(), false, witherr);
    pid = child.pid;
    out = child.out;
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

int TBackgroundProcess::waitexit(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (pid > 0 && std::chrono::steady_clock::now() < until) {
        int status = 0;
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // polling the child
    }
    return -1;
}

std::vector<std::string> servedurls(TBackgroundProcess &simulator, std::size_t count) {
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < count; ++i) {
        std::smatch found;
        const std::string line = simulator.readline();
        if (std::regex_search(line, found, std::regex("http://[^ ]+")))
            urls.push_back(found.str());
    }
    return urls;
}
