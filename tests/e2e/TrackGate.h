// The test's end of the gate that holds a batch's tracks (host/cli/play/TrackGate.h):
// a FIFO in the workspace that every track of a run started with variable() takes
// one byte from before its file is opened. let(n) lets n more tracks start; open()
// lets every track go on. The test keeps the FIFO open for reading and writing, so
// the runs never wait to open it and a write never meets a closed pipe.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace e2e {

class TrackGate {
public:
    explicit TrackGate(const std::filesystem::path& folder) : path_(folder / "track-gate") {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path_.string());
        fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open the gate " + path_.string());
    }
    ~TrackGate() {
        open();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TrackGate(const TrackGate&) = delete;
    TrackGate& operator=(const TrackGate&) = delete;

    // The environment entry that puts a run behind this gate.
    std::string variable() const { return "KADREL_TRACK_GATE=" + path_.string(); }

    // Lets `tracks` more tracks start (they are counted over every worker).
    void let(int tracks) {
        const std::string tokens(static_cast<std::size_t>(tracks), 'g');
        if (fd_ < 0 || ::write(fd_, tokens.data(), tokens.size()) != static_cast<ssize_t>(tokens.size()))
            throw std::runtime_error("cannot write to the gate");
    }

    // Lets every track go on: the runs read what is left, then the end of the file.
    void open() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace e2e
