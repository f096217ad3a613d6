#pragma once

#include <chrono>
#include <string>

// How many threads docs/architecture.md gives the program at steady state:
// the sum of the numbers that start the lines of its list ("- 4: password
// checks ..."), under its heading "### PROGRAM"; -1 without such a list.
int documentedthreads(const std::string &program);

// The threads that a sanitizer's runtime adds to a program built as the
// tests are: ThreadSanitizer's background thread.
int runtimethreads();

// The threads of the process, once they number wanted or at the deadline.
int threadsonce(int pid, int wanted, std::chrono::milliseconds deadline = std::chrono::seconds(10));
