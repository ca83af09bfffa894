// Splitting one batch of tracks into N shards that separate machines acquire: a track
// belongs to shard hash(item key) mod N, with shards numbered 0 … N-1. The hash is
// FNV-1a (64 bits) of the key's bytes, so every machine, whatever its byte order or
// library build, puts a track in the same shard, and every track is in exactly one.
// The split follows the item key: machines that see the music under different mount
// points must name it by the same paths (or keys) for their shards to fit together.
// [any thread]; nothing keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kadrel {

struct Shard {
    std::uint64_t index = 0;  // K: 0 … count-1
    std::uint64_t count = 1;  // N

    bool holds(std::string_view itemKey) const;
};

// FNV-1a, 64 bits, of the bytes of `key`.
std::uint64_t itemKeyHash(std::string_view key);

// "K/N" with 0 <= K < N, both decimal. Throws std::invalid_argument saying what is wrong.
Shard parseShard(const std::string& text);

}  // namespace kadrel
