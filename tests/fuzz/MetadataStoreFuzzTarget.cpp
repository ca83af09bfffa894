// libFuzzer target: the metadata store's calls.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/MetadataStoreFuzz.h"
#include "tests/fuzz/FuzzWorkspace.h"

// Calls workspace() once before libFuzzer's first input, then hands each input to
// fuzzMetadataStore, where a mismatch aborts the process.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kadrelfuzz::workspace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kadrelfuzz::fuzzMetadataStore(data, size);
}
