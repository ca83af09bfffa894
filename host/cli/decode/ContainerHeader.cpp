/*
 * Reads signatures and WAV headers straight from a PlainFile, checking how much each read returned
 * before using it. Both WAV readers walk the chunks from byte 12, stepping from one 8-byte chunk
 * header to the next: readWavHeader stops at the data chunk, while readWavInfoTags goes on past
 * it, since tags may follow the audio. Numbers are put together byte by byte, so the result
 * doesn't depend on the host's byte order.
 */
#include "host/cli/decode/ContainerHeader.h"

#include <cstring>
#include <vector>

#include "host/cli/decode/PlainFile.h"

namespace kadrel {
namespace {

// Chunks examined before the data chunk; real files have a handful.
constexpr int kMaxWavChunks = 4096;

struct Signature {
    int offset;
    const char* bytes;
    int length;
    const char* kind;
};

constexpr Signature kSignatures[] = {
    {0, "RIFF", 4, "wav"}, {0, "RF64", 4, "wav"}, {0, "FORM", 4, "aiff"}, {0, "fLaC", 4, "flac"},
    {0, "OggS", 4, "ogg"}, {0, "ID3", 3, "mp3"},  {4, "ftyp", 4, "mp4"},  {0, "\x1A\x45\xDF\xA3", 4, "matroska"},
};

std::uint16_t littleEndian16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint64_t littleEndian64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

std::uint32_t littleEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::optional<std::string> signatureKind(const PlainFile& source) {
    // Eight bytes cover the furthest signature, ftyp at bytes 4 to 7; an entry that reaches
    // further needs a larger array.
    std::uint8_t head[8] = {};
    const long got = source.readAt(0, head, sizeof head);
    for (const Signature& s : kSignatures)
        if (got >= s.offset + s.length &&
            std::memcmp(head + s.offset, s.bytes, static_cast<std::size_t>(s.length)) == 0)
            return std::string(s.kind);
    return std::nullopt;
}

std::optional<WavHeader> readWavHeader(const PlainFile& source) {
    std::uint8_t riff[12] = {};
    if (source.readAt(0, riff, sizeof riff) != sizeof riff || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return std::nullopt;
    WavHeader header;
    if (std::memcmp(riff, "RF64", 4) == 0)
        header.rf64 = true;
    else if (std::memcmp(riff, "RIFF", 4) != 0)
        return std::nullopt;
    std::optional<std::uint64_t> ds64DataSize;
    std::int64_t offset = sizeof riff;
    for (int i = 0; i < kMaxWavChunks && offset + 8 <= source.size(); ++i) {
        std::uint8_t chunk[8] = {};
        if (source.readAt(offset, chunk, sizeof chunk) != sizeof chunk) return std::nullopt;
        const std::uint32_t size = littleEndian32(chunk + 4);
        const std::int64_t body = offset + 8;
        if (std::memcmp(chunk, "data", 4) == 0) {
            header.dataOffset = body;
            // In RF64 a 32-bit size of 0xFFFFFFFF refers to the ds64 value, which is empty if that
            // chunk was absent or unreadable; a smaller non-zero size is taken as it stands.
            if (header.rf64 && size == 0xFFFFFFFFu)
                header.dataSize = ds64DataSize;
            else if (size != 0 && !(size == 0xFFFFFFFFu && !header.rf64))
                header.dataSize = size;
            // A ds64 size of 0 gets past the test above and becomes unknown here; an already empty
            // dataSize doesn't equal 0 and is left alone.
            if (header.dataSize == std::uint64_t{0}) header.dataSize.reset();
            return header;
        }
        // Looked for only as the first chunk; its size must be known before the data chunk is met,
        // because the walk ends there.
        if (header.rf64 && i == 0 && std::memcmp(chunk, "ds64", 4) == 0) {
            std::uint8_t sizes[16] = {};  // RIFF size, then data size
            if (size >= sizeof sizes && source.readAt(body, sizes, sizeof sizes) == sizeof sizes)
                ds64DataSize = littleEndian64(sizes + 8);
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            std::uint8_t fmt[40] = {};
            // A body of 16 to 39 bytes gives just the basic fields, so an extensible tag then
            // stays 0xFFFE and validBits equals bitsPerSample.
            const std::size_t wanted = size >= 40 ? 40 : 16;
            if (source.readAt(body, fmt, wanted) != static_cast<long>(wanted)) return std::nullopt;
            header.hasFormat = true;
            header.formatTag = littleEndian16(fmt);
            header.channels = littleEndian16(fmt + 2);
            header.sampleRate = littleEndian32(fmt + 4);
            header.blockAlign = littleEndian16(fmt + 12);
            header.bitsPerSample = littleEndian16(fmt + 14);
            header.validBits = header.bitsPerSample;
            // WAVE_FORMAT_EXTENSIBLE: valid bits at 18, the sub-format's tag
            // in the first two bytes of its GUID at 24.
            if (header.formatTag == 0xFFFE && wanted == 40 && littleEndian16(fmt + 16) >= 22) {
                header.validBits = littleEndian16(fmt + 18);
                header.formatTag = littleEndian16(fmt + 24);
            }
        }
        // With a 16-byte fmt chunk at 12, body is 20 and the next chunk is at 36; if that is data,
        // dataOffset is 44. The sum is 64-bit because a 32-bit one could wrap on a large size.
        offset = body + static_cast<std::int64_t>(size) + (size & 1u);  // chunks are padded to even sizes
    }
    return std::nullopt;
}

namespace {

// The result points into `tags`, or is null for an id not in the table. IPRT and ITRK share one
// field.
std::string* infoField(WavInfoTags& tags, const std::uint8_t* id) {
    struct Field {
        const char* id;
        std::string WavInfoTags::*field;
    };
    static constexpr Field kFields[] = {{"IART", &WavInfoTags::artist}, {"INAM", &WavInfoTags::title},
                                        {"IPRD", &WavInfoTags::album},  {"IGNR", &WavInfoTags::genre},
                                        {"IPRT", &WavInfoTags::track},  {"ITRK", &WavInfoTags::track}};
    for (const Field& f : kFields)
        if (std::memcmp(id, f.id, 4) == 0) return &(tags.*f.field);
    return nullptr;
}

// The sub-chunks of one INFO list (its body after the "INFO" type).
void readInfoList(const std::vector<std::uint8_t>& body, WavInfoTags& tags) {
    std::size_t at = 4;
    while (at + 8 <= body.size()) {
        const std::uint32_t size = littleEndian32(body.data() + at + 4);
        const std::size_t start = at + 8;
        // The subtraction can't wrap, since the loop condition keeps start within the body. A
        // sub-chunk claiming more than is left ends the list, and the tags read so far are kept.
        if (size > body.size() - start) return;
        std::string* field = infoField(tags, body.data() + at);
        // The first non-empty value wins, across several LIST chunks too, because the caller
        // passes the same `tags` each time.
        if (field != nullptr && field->empty()) {
            const auto* text = reinterpret_cast<const char*>(body.data() + start);
            *field = std::string(text, strnlen(text, size));
        }
        at = start + size + (size & 1u);
    }
}

}  // namespace

WavInfoTags readWavInfoTags(const PlainFile& source) {
    WavInfoTags tags;
    std::uint8_t riff[12] = {};
    if (source.readAt(0, riff, sizeof riff) != sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return tags;
    std::int64_t offset = sizeof riff;
    for (int i = 0; i < kMaxWavChunks && offset + 8 <= source.size(); ++i) {
        std::uint8_t chunk[12] = {};
        // A last chunk with a body under 4 bytes gives a short read, so the 8 bytes of id and size
        // are enough to go on.
        if (source.readAt(offset, chunk, sizeof chunk) < 8) return tags;
        const std::uint32_t size = littleEndian32(chunk + 4);
        const std::int64_t body = offset + 8;
        if (std::memcmp(chunk, "id3 ", 4) == 0 || std::memcmp(chunk, "ID3 ", 4) == 0) tags.id3Chunk = true;
        // The size limit is tested before the vector is allocated, so a damaged size can't ask for
        // up to 4 GiB.
        if (std::memcmp(chunk, "LIST", 4) == 0 && size >= 4 && size <= kLargestWavInfo &&
            std::memcmp(chunk + 8, "INFO", 4) == 0) {
            std::vector<std::uint8_t> list(size);
            if (source.readAt(body, list.data(), list.size()) != static_cast<long>(size)) return tags;
            readInfoList(list, tags);
        }
        offset = body + static_cast<std::int64_t>(size) + (size & 1u);
    }
    return tags;
}

}  // namespace kadrel
