#include "tests/support/threadlist.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

int documentedthreads(const std::string &program) {
    std::ifstream file(DA7DARUZ_SOURCE_DIR "/docs/architecture.md");
    std::string line;
    while (std::getline(file, line) && line != "### " + program) {
    }
    int threads = -1;
    const std::regex counted(R"re(- (\d+): .*)re");
    while (std::getline(file, line) && !line.starts_with("#")) {
        std::smatch found;
        if (std::regex_match(line, found, counted))
            threads = std::max(threads, 0) + std::stoi(found[1]);
    }
    return threads;
}

int runtimethreads() {
#if defined(__SANITIZE_THREAD__)
    return 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return 1;
#else
    return 0;
#endif
#else
    return 0;
#endif
}

int threadsonce(int pid, int wanted, std::chrono::milliseconds deadline) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    const auto count = [&tasks] {
        std::error_code error;
        return static_cast<int>(std::distance(std::filesystem::directory_iterator(tasks, error),
                                              std::filesystem::directory_iterator()));
    };
    const auto until = std::chrono::steady_clock::now() + deadline;
    int now = count();
    while (now != wanted && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // polling /proc
        now = count();
    }
    return now;
}
