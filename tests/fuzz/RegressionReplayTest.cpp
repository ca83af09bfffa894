// Replays the fuzz targets' seed inputs and every reproducer kept under
// tests/fuzz/regressions/<target>/ through the same entry the fuzzer runs, so
// ordinary builds (and their sanitizer builds) keep each found fault fixed.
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

TEST_P(FuzzReplay, SeedsRunCleanly) {
    for (const std::vector<std::uint8_t>& seed : GetParam().seeds()) {
        EXPECT_EQ(GetParam().run(seed.data(), seed.size()), 0);
    }
}

TEST_P(FuzzReplay, RecordedReproducersRunCleanly) {
    const std::vector<std::filesystem::path> files = Reproducers(GetParam().name);
    if (files.empty()) GTEST_SKIP() << "no reproducers recorded for " << GetParam().name;
    for (const std::filesystem::path& file : files) {
        // Named before it runs: a reproducer that still crashes ends the program.
        std::fprintf(stderr, "replaying %s\n", file.c_str());
        const std::vector<std::uint8_t> bytes = Contents(file);
        EXPECT_EQ(GetParam().run(bytes.data(), bytes.size()), 0) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kadrelfuzz::fuzzTargets()),
                         [](const ::testing::TestParamInfo<FuzzTarget>& info) { return std::string(info.param.name); });

}  // namespace
