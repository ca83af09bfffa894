// Running a program the way a user's shell does, for whole-program tests: arguments
// as given (no shell in between, so any byte may appear in them), an environment of
// the test's choosing, standard input from /dev/null or a file, and standard output and error
// captured separately.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

struct RunResult {
    int exitCode = -1;  // the exit status, or -1 when a signal ended the program
    int signal = 0;     // the signal that ended it, else 0
    std::string out;
    std::string err;

    std::vector<std::string> outLines() const;
    std::vector<std::string> errLines() const;
    // Output and status in one text, for failure messages.
    std::string describe() const;
};

// Splits text at newlines; a last line without one counts too.
std::vector<std::string> splitLines(const std::string& text);
// The lines that contain `needle`.
std::vector<std::string> linesWith(const std::vector<std::string>& lines, const std::string& needle);

// Runs argv (argv[0] looked up on PATH) with exactly `environment` ("NAME=value"
// entries) and standard input read from the file `input`, and waits for it, as
// BackgroundRun::wait does. Throws std::runtime_error when it cannot be started.
RunResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                     const std::string& input = "/dev/null");

// A program started in a process group of its own, so that it and every process it
// forks can be stopped at once. Its standard output is read line by line as it comes;
// standard error is collected in the background.
class BackgroundRun {
public:
    BackgroundRun(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                  const std::string& input = "/dev/null");
    ~BackgroundRun();  // kills the group if it still runs, and reaps the program
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    // The next line of standard output; empty at its end.
    std::optional<std::string> readLine();
    // The same, waiting at most `within` for it: empty also when none came in time, so
    // that a program that hangs fails the test instead of holding it.
    std::optional<std::string> readLine(std::chrono::milliseconds within);
    // Reads on until standard error holds `text`: true then, false when the program's
    // output ended first. What was read stays for wait().
    bool awaitError(const std::string& text);
    // Sends `signal` to the whole process group.
    void signalGroup(int signal);
    // Reads what is left, waits for the program and returns its status, the output
    // not yet taken by readLine, and all of standard error. A sanitizer report on
    // standard error fails the running test.
    RunResult wait();

private:
    // Reads standard output and error until `enough` says so or both have ended.
    template <typename Enough>
    void pump(Enough enough);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string outBuffer_;
    std::string err_;
    bool finished_ = false;
    RunResult result_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;  // of the read under way
};

}  // namespace e2e
