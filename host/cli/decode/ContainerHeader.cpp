#include "host/cli/decode/ContainerHeader.h"

#include <cstring>

#include "host/cli/decode/FileSource.h"

namespace kadrel {
namespace {

// Chunks examined before the data chunk; real files have a handful.
constexpr int MaxWavChunks = 4096;

struct Signature {
    int offset;
    const char* bytes;
    int length;
    const char* kind;
};

constexpr Signature Signatures[] = {
    {0, "RIFF", 4, "wav"},   {0, "RF64", 4, "wav"},  {0, "FORM", 4, "aiff"},
    {0, "fLaC", 4, "flac"},  {0, "OggS", 4, "ogg"},  {0, "ID3", 3, "mp3"},
    {4, "ftyp", 4, "mp4"},   {0, "\x1A\x45\xDF\xA3", 4, "matroska"},
};

std::uint32_t littleEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::optional<std::string> signatureKind(const FileSource& source) {
    std::uint8_t head[8] = {};
    const long got = source.readAt(0, head, sizeof head);
    for (const Signature& s : Signatures)
        if (got >= s.offset + s.length && std::memcmp(head + s.offset, s.bytes, static_cast<std::size_t>(s.length)) == 0)
            return std::string(s.kind);
    return std::nullopt;
}

std::optional<WavDataChunk> findWavDataChunk(const FileSource& source) {
    std::uint8_t riff[12] = {};
    if (source.readAt(0, riff, sizeof riff) != sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return std::nullopt;
    std::int64_t offset = sizeof riff;
    for (int i = 0; i < MaxWavChunks && offset + 8 <= source.size(); ++i) {
        std::uint8_t chunk[8] = {};
        if (source.readAt(offset, chunk, sizeof chunk) != sizeof chunk) return std::nullopt;
        const std::uint32_t size = littleEndian32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (size == 0 || size == 0xFFFFFFFFu) return std::nullopt;
            return WavDataChunk{offset + 8, size};
        }
        offset += 8 + static_cast<std::int64_t>(size) + (size & 1u);  // chunks are padded to even sizes
    }
    return std::nullopt;
}

}  // namespace kadrel
