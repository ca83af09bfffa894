// kadrel_fuzz_seeds TARGET FOLDER: writes the target's seed inputs into FOLDER
// (created if needed) as seed-0, seed-1 ..., to start a fresh corpus.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzWorkspace.h"

int main(int argc, char** argv) {
    const kadrelfuzz::FuzzTarget* target = argc == 3 ? kadrelfuzz::findFuzzTarget(argv[1]) : nullptr;
    if (target == nullptr) {
        std::fprintf(stderr, "usage: kadrel_fuzz_seeds filter|metastore|analyze FOLDER\n");
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(argv[2], error);
    if (error) {
        std::fprintf(stderr, "%s: %s\n", argv[2], error.message().c_str());
        return 1;
    }
    const auto seeds = target->seeds();
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = std::string(argv[2]) + "/seed-" + std::to_string(i);
        if (!kadrelfuzz::writeFile(path, seeds[i].data(), seeds[i].size())) {
            std::fprintf(stderr, "%s: cannot write\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
