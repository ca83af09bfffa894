/*
 * Recognises a file that turns up at a new path as an item whose old file is gone. mayMatch() is
 * the cheap question, by size and time; match() then needs the content hash, and taken() drops an
 * item once it has been moved. They share tables that the first question fills, so a file that
 * vanishes later is not noticed by the same object.
 */
#include "host/cli/library/MovedItems.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <sys/stat.h>

#include "host/cli/files/FileIdentity.h"
#include "host/cli/library/HostAttributes.h"
#include "host/cli/library/IdentityRecords.h"

namespace kadrel {

namespace {

// The library's integers are signed, so the 64 bits are kept and only reinterpreted:
// "ffffffffffffffff" becomes -1. Empty text, a stray character or a value over 64 bits gives
// nullopt.
std::optional<std::int64_t> hashBits(const std::string& hex) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (error != std::errc() || end != hex.data() + hex.size()) return std::nullopt;
    return std::bit_cast<std::int64_t>(value);
}

// Only a path that does not exist counts as gone. Other failures, such as denied permission, leave
// the item where it is, since its file may still be there.
bool fileGone(const std::string& key) {
    struct stat st {};
    return ::stat(key.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

bool hashRecorded(Library& library, const std::string& key, const FileIdentity& measured) {
    return recordedWith(library, key, measured, kContentHashKey);
}

void recordContentHash(Library& library, const std::string& key, const PortableFingerprint& f) {
    if (const std::optional<std::int64_t> bits = hashBits(f.contentHash))
        library.setIntegers(key, {{kContentHashKey, *bits}});
}

void MissingItems::load(Library& library) {
    if (loaded_) return;
    for (const std::string& key : library.keys()) {
        if (!fileGone(key)) continue;
        const auto v = library.integers(key, {kContentHashKey, kFileSizeKey, kFileModifiedNsKey});
        if (!v) continue;
        byHash_.emplace((*v)[0], Gone{key, static_cast<std::uint64_t>((*v)[1]), (*v)[2]});
        sizesAndTimes_.emplace(static_cast<std::uint64_t>((*v)[1]), (*v)[2]);
    }
    loaded_ = true;
}

bool MissingItems::mayMatch(Library& library, std::uint64_t size, std::int64_t modifiedNs) {
    load(library);
    return sizesAndTimes_.count({size, modifiedNs}) != 0;
}

std::optional<std::string> MissingItems::match(Library& library, const PortableFingerprint& here, bool& ambiguous) {
    ambiguous = false;
    load(library);
    const std::optional<std::int64_t> bits = hashBits(here.contentHash);
    if (!bits) return std::nullopt;
    const Gone* found = nullptr;
    const auto [from, to] = byHash_.equal_range(*bits);
    for (auto at = from; at != to; ++at) {
        if (at->second.size != here.size || at->second.modifiedNs != here.modifiedNs) continue;
        // Only a second item equal in hash, size and time makes the answer ambiguous; one that
        // shares just the hash was skipped above.
        if (found != nullptr) {
            ambiguous = true;
            return std::nullopt;
        }
        found = &at->second;
    }
    if (found == nullptr) return std::nullopt;
    return found->key;
}

// Without this, a second copy of the same file would match the old key again after its item had
// moved away.
void MissingItems::taken(const std::string& key) {
    std::erase_if(byHash_, [&](const auto& entry) { return entry.second.key == key; });
}

}  // namespace kadrel
