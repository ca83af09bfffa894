// Fuzz entry for `kadrel analyze`: arbitrary bytes as an audio file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kadrelfuzz {

// Writes the input to a file in a folder emptied for it and runs the analyze
// command on it in-process (the command's own code: decoding, playing the
// track through a tempo filter in a graph, the tracker's estimates, the JSON
// report). The command may refuse the file; it must not crash or hang.
// Returns 0. [one thread]
int fuzzAnalyze(const std::uint8_t* data, std::size_t size);

// Small files: WAV files of clicks in 8- and 16-bit PCM, a header-only WAV,
// a WAV whose header announces more data than it has, and an empty file.
std::vector<std::vector<std::uint8_t>> analyzeSeeds();

}  // namespace kadrelfuzz
