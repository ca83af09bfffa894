// The fuzz entries by name, for the seed writer and the regression replay.
// Names match the folders under tests/fuzz/regressions and the fuzz programs
// (kadrel_fuzz_<name>).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kadrelfuzz {

struct FuzzTarget {
    const char* name;
    int (*run)(const std::uint8_t* data, std::size_t size);
    std::vector<std::vector<std::uint8_t>> (*seeds)();
};

// "filter", "metastore" and "analyze".
const std::vector<FuzzTarget>& fuzzTargets();

// The target of that name, or null.
const FuzzTarget* findFuzzTarget(const std::string& name);

}  // namespace kadrelfuzz
