/*
 * Gives fuzz entries a temporary folder, file helpers and a way to report failures. One
 * function-local static owns the folder, and freshFolder goes through workspace(), so whichever is
 * called first creates it and redirects the XDG variables. Normal exit deletes the tree, while
 * violation() ends in abort, which skips static destructors and leaves the files on disk.
 */
#include "tests/fuzz/FuzzWorkspace.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

// Under a sanitizer, the report channel: the fuzzer keeps it open when it
// closes the program's own stderr.
extern "C" void __sanitizer_report_error_summary(const char* summary) __attribute__((weak));

namespace kadrelfuzz {

namespace {

// Removes the folder with everything in it when the process ends normally.
class Workspace {
public:
    Workspace() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/kadrel-fuzz-XXXXXX";
        // mkdtemp replaces the trailing XXXXXX inside pattern itself, so pattern holds the real
        // folder name only after this call.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("kadrel fuzz: cannot make a work folder");
            std::abort();
        }
        path_ = pattern;
        std::filesystem::create_directory(path_ + "/config");
        std::filesystem::create_directory(path_ + "/data");
        ::setenv("XDG_CONFIG_HOME", (path_ + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path_ + "/data").c_str(), 1);
    }
    ~Workspace() {
        std::error_code ignored;
        // The error_code overload reports failure without throwing a filesystem error out of the
        // destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

const std::string& workspace() {
    static const Workspace folder;
    return folder.path();
}

std::string freshFolder(const std::string& name) {
    const std::string path = workspace() + "/" + name;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    std::filesystem::create_directories(path, ignored);
    return path;
}

bool writeFile(const std::string& path, const void* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // fclose comes first so that the file is closed even after a short write, and a failed flush
    // of buffered bytes also returns false.
    return std::fclose(file) == 0 && written;
}

bool tracing() {
    // Read once, so later changes to the variable have no effect.
    static const bool on = std::getenv("KADREL_FUZZ_TRACE") != nullptr;
    return on;
}

void trace(const std::string& line) {
    if (tracing()) std::fprintf(stderr, "  %s\n", line.c_str());
}

void violation(const char* target, const std::string& what) {
    const std::string line = std::string("kadrel fuzz ") + target + ": " + what;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    // The weak symbol is null when no sanitizer runtime is linked.
    if (__sanitizer_report_error_summary != nullptr) __sanitizer_report_error_summary(line.c_str());
    std::abort();
}

}  // namespace kadrelfuzz
