// Widening of integer PCM payloads to the 16-bit samples the node chain takes.
#pragma once

#include <cstdint>

// Converts length bytes of bits-wide PCM (8: unsigned, centred on 128; 16:
// little-endian signed) at source into 16-bit samples at destination, which
// holds capacity samples. 8-bit samples become byte - 128 (-128 … 127, not
// rescaled); 16-bit samples are copied unchanged, a trailing odd byte unused.
// Returns 1 when it converted, 0 when it refused: length 0, a destination too
// small, or another width. Reads only the length bytes given.
std::int32_t widenPcm(std::int32_t bits, const std::uint8_t* source, std::uint32_t length,
                      std::int16_t* destination, std::uint32_t capacity);
