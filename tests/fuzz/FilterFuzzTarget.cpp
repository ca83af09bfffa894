// libFuzzer target: the tempo filter's media-type negotiation and sample handler.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/FilterFuzz.h"
#include "tests/fuzz/FuzzWorkspace.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kadrelfuzz::workspace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kadrelfuzz::fuzzTempoFilter(data, size);
}
