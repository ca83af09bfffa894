// FNV-1a, 64 bits: the one byte hash kadrel keeps on record (a file's content hash in
// its fingerprint, the shard a track belongs to, an item's id on the served page). It must give the same number on every
// machine and build, so it reads bytes one by one and never the machine's word order.
// [any thread]; nothing keeps state.
#pragma once

#include <cstdint>
#include <string_view>

namespace kadrel {

inline std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace kadrel
