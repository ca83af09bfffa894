// What went wrong, as every part of kadrel hands it on: a kind and a reason. The kind
// says what failed (and so what the process's exit status is, in one place:
// exitStatusFor); the reason says it to a person, as printed ("no such file", "the
// library database ... is locked by another program"). A track's failure travels
// from its worker to the printer as one; a command that cannot go on throws one as
// CommandFailure, and main turns it into the message and the exit status.
// [any thread]; nothing keeps state.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace kadrel {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a track, a file or the library could not be handled
inline constexpr int kExitUsage = 2;   // the command line asks for what cannot be done

enum class FailureKind {
    Usage,        // the arguments or options do not go together, or name nothing usable
    File,         // a file or folder cannot be found, read or written
    Content,      // what the file holds cannot be decoded: it fails again until it changes
    Changed,      // the file changed while it was measured: nothing was stored
    Module,       // the Kadrel module cannot be loaded or does not do what is asked
    Library,      // the library database cannot be used
    Locked,       // another program holds the library locked
    WorkerDied,   // the worker process measuring it died (a crash in a decoder, say)
    Interrupted,  // Ctrl-C or a termination request stopped it
};

struct Failure {
    FailureKind kind = FailureKind::File;
    std::string reason;
    int signal = 0;  // Interrupted: the signal that came (SIGINT, SIGTERM)
};

// The exit status of a command that ends on `failure`: 2 for a usage error, 128 + the
// signal when interrupted, else 1.
int exitStatusFor(const Failure& failure);

// A command's failure, thrown up to main, which prints "kadrel: REASON", or
// "kadrel COMMAND: REASON" when the failure names the command that says it ("acquire",
// "config range"), and exits with exitStatusFor.
class CommandFailure : public std::runtime_error {
public:
    explicit CommandFailure(Failure failure) : std::runtime_error(failure.reason), failure_(std::move(failure)) {}
    CommandFailure(FailureKind kind, const std::string& reason) : CommandFailure(Failure{kind, reason}) {}
    CommandFailure(std::string command, FailureKind kind, const std::string& reason)
        : CommandFailure(Failure{kind, reason}) {
        command_ = std::move(command);
    }
    const Failure& failure() const { return failure_; }
    const std::string& command() const { return command_; }

private:
    Failure failure_;
    std::string command_;  // empty: the program itself says it
};

}  // namespace kadrel
