// libFuzzer target: kadrel analyze on arbitrary bytes as a file.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/AnalyzeFuzz.h"
#include "tests/fuzz/FuzzWorkspace.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kadrelfuzz::workspace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kadrelfuzz::fuzzAnalyze(data, size);
}
