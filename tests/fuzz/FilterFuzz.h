// Fuzz entry for the tempo filter's media-type negotiation and sample handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kadrelfuzz {

// Decodes one input into a media type and a run of filter calls and makes them
// on a fresh TempoFilter: CheckInputType, SetMediaType on both pins, then (for
// an accepted type) starts of streaming, media samples, renegotiations, the
// commit's reading of the tempo and teardowns, in the order the input gives;
// or the same type offered by a source in a small graph that plays it through
// the filter. Aborts when the filter breaks one of its rules (a sample handler
// result other than S_OK, a tempo outside 73 … 145 BPM, a playback that does
// not end). Returns 0. [one thread]
int fuzzTempoFilter(const std::uint8_t* data, std::size_t size);

// Inputs in that layout that reach the main paths: 8- and 16-bit PCM types
// with audio, a refused type, odd rates and channel counts, a graph run.
std::vector<std::vector<std::uint8_t>> tempoFilterSeeds();

}  // namespace kadrelfuzz
