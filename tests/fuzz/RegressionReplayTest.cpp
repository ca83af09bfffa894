// Replays the fuzz targets' seed inputs and every input kept under
// tests/fuzz/regressions/<target>/ through the same entry the fuzzer runs, so
// ordinary builds and their sanitizer builds keep each found fault fixed.
//
// What fails here is what the fuzzer would report: an entry that finds the code
// breaking its own rules stops the program (the entries check their targets'
// results themselves and abort on a violation), and so does a sanitizer finding
// (AddressSanitizer, UndefinedBehaviorSanitizer, ThreadSanitizer, and leaks at
// exit); an input that hangs runs into the test's timeout. An entry's return
// value says nothing (libFuzzer entries return 0), so it is not checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzWorkspace.h"

namespace kadrelfuzz {

// Test names and messages show a target by its name.
void PrintTo(const FuzzTarget& target, std::ostream* out) { *out << target.name; }

}  // namespace kadrelfuzz

namespace {

using kadrelfuzz::FuzzTarget;

std::vector<std::filesystem::path> Reproducers(const std::string& target) {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path folder = std::filesystem::path(KADREL_FUZZ_REGRESSIONS) / target;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && !name.empty() && name[0] != '.') files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::uint8_t> Contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzReplay : public ::testing::TestWithParam<FuzzTarget> {
protected:
    void SetUp() override { kadrelfuzz::workspace(); }
};

TEST_P(FuzzReplay, SeedsRunWithoutAViolation) {
    for (const std::vector<std::uint8_t>& seed : GetParam().seeds()) GetParam().run(seed.data(), seed.size());
}

// Every target keeps inputs of its own there: a target without any is a folder
// renamed or lost, not a target without faults.
TEST_P(FuzzReplay, RecordedInputsRunWithoutAViolation) {
    const std::vector<std::filesystem::path> files = Reproducers(GetParam().name);
    ASSERT_FALSE(files.empty()) << "no inputs under " << KADREL_FUZZ_REGRESSIONS << "/" << GetParam().name;
    for (const std::filesystem::path& file : files) {
        // Named before it runs: an input that still breaks the code ends the program.
        std::fprintf(stderr, "replaying %s\n", file.c_str());
        const std::vector<std::uint8_t> bytes = Contents(file);
        GetParam().run(bytes.data(), bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kadrelfuzz::fuzzTargets()),
                         [](const ::testing::TestParamInfo<FuzzTarget>& testCase) {
                             return std::string(testCase.param.name);
                         });

}  // namespace
