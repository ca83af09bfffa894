/*
 * Parses the K/N text of --shard and decides by the key hash modulo count whether a shard holds a
 * track; the checks made while parsing keep that modulo from dividing by zero.
 */
#include "host/cli/batch/Shard.h"

#include <charconv>
#include <stdexcept>

#include "host/cli/files/Fnv1a.h"

namespace kadrel {

std::uint64_t itemKeyHash(std::string_view key) { return fnv1a64(key); }

bool Shard::holds(std::string_view itemKey) const { return itemKeyHash(itemKey) % count == index; }

namespace {

bool parseNumber(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    // from_chars stops at the first character that is no digit, so "4x" leaves text over and is
    // refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

Shard parseShard(const std::string& text) {
    const std::size_t slash = text.find('/');
    Shard s;
    const std::string_view all(text);
    if (slash == std::string::npos || !parseNumber(all.substr(0, slash), s.index) ||
        !parseNumber(all.substr(slash + 1), s.count))
        throw std::invalid_argument("--shard takes K/N, two whole numbers such as 0/4; \"" + text + "\" is not");
    // Tested before the index, since count - 1 in the next message would wrap for zero.
    if (s.count == 0) throw std::invalid_argument("--shard " + text + ": there must be at least one shard");
    if (s.index >= s.count)
        throw std::invalid_argument("--shard " + text + ": shards are numbered 0 to " + std::to_string(s.count - 1));
    return s;
}

}  // namespace kadrel
