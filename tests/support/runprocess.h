#pragma once

#include <chrono>
#include <string>
#include <vector>

struct TProcessResult {
    bool finished = false; // false when it had to be killed at the deadline
    int exitstatus = -1;
    std::string out;
    std::string err;
};

// Runs a program with the given argv (argv[0] included) and changes to the
// environment ("NAME=value" sets NAME, a bare "NAME" takes it away),
// collecting its standard output and error; kills it after the deadline.
TProcessResult runprocess(const std::string &program, const std::vector<std::string> &argv,
                          const std::vector<std::string> &extraenv,
                          std::chrono::milliseconds deadline = std::chrono::seconds(20));

// A program running beside the test, killed when the object goes.
class TBackgroundProcess {
public:
    // With witherr, standard error comes through the same pipe as the output.
    TBackgroundProcess(const std::string &program, const std::vector<std::string> &argv,
                       bool witherr = false);
    ~TBackgroundProcess();
    TBackgroundProcess(const TBackgroundProcess &) = delete;
    TBackgroundProcess &operator=(const TBackgroundProcess &) = delete;

    // The next line of its standard output; empty at the deadline or the end.
    std::string readline(std::chrono::milliseconds deadline = std::chrono::seconds(20));
    int processid() const { return pid; }
    // Waits for it to end by itself: its exit status, or -1 when it still
    // runs at the deadline or ended by a signal.
    int waitexit(std::chrono::milliseconds deadline);

private:
    int pid = -1;
    int out = -1;
    std::string pending;
};

// The URLs a simulator says it serves, from its next count lines of output;
// a line that names none gives none.
std::vector<std::string> servedurls(TBackgroundProcess &simulator, std::size_t count);
