/*
 * Works out a stream's audio container from its opening bytes and holds the table of names and
 * tagging support for the kinds. The sniffer reads a small block at the start, steps over leading
 * ID3v2 tags by seeking past each one, and matches the block that follows against known
 * signatures. The file extension is consulted only when no signature matches. The helpers share no
 * mutable state and work on the block they are given, so the stream itself is touched only in the
 * sniffer.
 */
#include "host/cli/tags/AudioContainer.h"

#include <taglib/tbytevector.h>
#include <taglib/tiostream.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>

namespace kadrel {
namespace {

struct ContainerInfo {
    AudioContainer kind;
    const char* name;
    bool takesBpmTag;
};

// Looked up by kind, not by position, so the order is free except that the first row is also the
// fallback for a kind without a row.
constexpr std::array<ContainerInfo, 16> kContainers{{
    {AudioContainer::Unknown, "unrecognised format", false},
    {AudioContainer::Mpeg, "MP3", true},
    {AudioContainer::Flac, "FLAC", true},
    {AudioContainer::OggVorbis, "Ogg Vorbis", true},
    {AudioContainer::OggOpus, "Opus", true},
    {AudioContainer::Mp4, "MP4", true},
    {AudioContainer::Wav, "WAV", true},
    {AudioContainer::Aiff, "AIFF", true},
    {AudioContainer::AdtsAac, "raw AAC (ADTS)", false},
    {AudioContainer::OggOther, "Ogg (other codec)", false},
    {AudioContainer::Asf, "WMA/ASF", false},
    {AudioContainer::Ape, "Monkey's Audio", false},
    {AudioContainer::WavPack, "WavPack", false},
    {AudioContainer::Musepack, "Musepack", false},
    {AudioContainer::Rf64, "RF64", false},
    {AudioContainer::Caf, "CAF", false},
}};

const ContainerInfo& infoOf(AudioContainer kind) {
    for (const ContainerInfo& info : kContainers) {
        if (info.kind == kind) {
            return info;
        }
    }
    return kContainers[0];
}

// Bytes looked at behind a possible ID3v2 tag: enough for an Ogg page header with a
// full segment table plus the start of its first packet.
constexpr unsigned kProbeBytes = 27 + 255 + 16;
constexpr int kMaxLeadingId3Tags = 4;

// The magic is measured with strlen, so it cannot contain a zero byte. A block too short to hold
// it simply does not match.
bool startsWith(const TagLib::ByteVector& bytes, unsigned offset, const char* magic) {
    const unsigned n = static_cast<unsigned>(std::strlen(magic));
    return bytes.size() >= offset + n && std::memcmp(bytes.data() + offset, magic, n) == 0;
}

// Does no bounds check of its own: callers test the size first. The unsigned result keeps bytes of
// 0x80 and above from turning negative in comparisons and shifts.
unsigned char byteAt(const TagLib::ByteVector& bytes, unsigned offset) {
    return static_cast<unsigned char>(bytes[static_cast<int>(offset)]);
}

// Size of the ID3v2 tag at the start of `bytes` (header, body and footer), or 0.
long id3v2TagSize(const TagLib::ByteVector& bytes) {
    if (!startsWith(bytes, 0, "ID3") || bytes.size() < 10) {
        return 0;
    }
    long body = 0;
    for (unsigned i = 6; i < 10; ++i) {
        const unsigned char b = byteAt(bytes, i);
        if (b & 0x80) {
            return 0;  // not synch-safe: not an ID3v2 header
        }
        // Each size byte carries seven bits: 00 00 02 01 gives 2 * 128 + 1 = 257, so the whole tag
        // takes 267 bytes, or 277 with a footer.
        body = (body << 7) | b;
    }
    const bool hasFooter = (byteAt(bytes, 5) & 0x10) != 0;
    return 10 + body + (hasFooter ? 10 : 0);
}

// An MPEG audio frame header (layer I, II or III) with usable rate fields.
bool isMpegFrameHeader(const TagLib::ByteVector& bytes) {
    if (bytes.size() < 4 || byteAt(bytes, 0) != 0xFF || (byteAt(bytes, 1) & 0xE0) != 0xE0) {
        return false;
    }
    const unsigned version = (byteAt(bytes, 1) >> 3) & 3;
    const unsigned layer = (byteAt(bytes, 1) >> 1) & 3;
    const unsigned bitrateIndex = byteAt(bytes, 2) >> 4;
    const unsigned rateIndex = (byteAt(bytes, 2) >> 2) & 3;
    // The excluded values are reserved or invalid in MPEG audio. For FF FB 90 the fields are
    // version 3, layer 1, bitrate index 9 and rate index 0, so it passes.
    return version != 1 && layer != 0 && bitrateIndex != 15 && rateIndex != 3;
}

// An ADTS header: the 12-bit sync followed by layer bits 00.
bool isAdtsHeader(const TagLib::ByteVector& bytes) {
    // The mask ignores the MPEG version bit and the CRC bit, so both FF F1 and FF F9 match.
    return bytes.size() >= 4 && byteAt(bytes, 0) == 0xFF && (byteAt(bytes, 1) & 0xF6) == 0xF0;
}

AudioContainer oggCodec(const TagLib::ByteVector& bytes) {
    if (bytes.size() < 27) {
        return AudioContainer::OggOther;
    }
    // The first packet follows the 27-byte header and a segment table whose length is in byte 26:
    // with one segment it starts at 28, with 255 at 282, still inside the probe block.
    const unsigned packet = 27 + byteAt(bytes, 26);
    if (startsWith(bytes, packet, "\x01vorbis")) {
        return AudioContainer::OggVorbis;
    }
    if (startsWith(bytes, packet, "OpusHead")) {
        return AudioContainer::OggOpus;
    }
    return AudioContainer::OggOther;
}

AudioContainer byMagic(const TagLib::ByteVector& bytes) {
    static const unsigned char kAsfGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    if (startsWith(bytes, 0, "fLaC")) return AudioContainer::Flac;
    if (startsWith(bytes, 0, "OggS")) return oggCodec(bytes);
    if (startsWith(bytes, 4, "ftyp")) return AudioContainer::Mp4;
    if (startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WAVE")) return AudioContainer::Wav;
    if (startsWith(bytes, 0, "RF64") || startsWith(bytes, 0, "BW64")) return AudioContainer::Rf64;
    if (startsWith(bytes, 0, "FORM") && (startsWith(bytes, 8, "AIFF") || startsWith(bytes, 8, "AIFC")))
        return AudioContainer::Aiff;
    if (startsWith(bytes, 0, "MAC ")) return AudioContainer::Ape;
    if (startsWith(bytes, 0, "wvpk")) return AudioContainer::WavPack;
    if (startsWith(bytes, 0, "MPCK") || startsWith(bytes, 0, "MP+")) return AudioContainer::Musepack;
    if (startsWith(bytes, 0, "caff")) return AudioContainer::Caf;
    // Compared with memcmp because the GUID contains zero bytes, at which startsWith would stop
    // measuring.
    if (bytes.size() >= 16 && std::memcmp(bytes.data(), kAsfGuid, 16) == 0) return AudioContainer::Asf;
    // The frame sync tests come last because a few header bits are much weaker evidence than the
    // signatures above.
    if (isAdtsHeader(bytes)) return AudioContainer::AdtsAac;
    if (isMpegFrameHeader(bytes)) return AudioContainer::Mpeg;
    return AudioContainer::Unknown;
}

bool namedAsMpeg(std::string_view extension) {
    std::string lower(extension);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "mp3" || lower == "mp2" || lower == "mpga";
}

}  // namespace

const char* containerName(AudioContainer kind) { return infoOf(kind).name; }

bool containerTakesBpmTag(AudioContainer kind) { return infoOf(kind).takesBpmTag; }

AudioContainer sniffContainer(TagLib::IOStream& stream, std::string_view extension) {
    long offset = 0;
    stream.seek(0);
    TagLib::ByteVector bytes = stream.readBlock(kProbeBytes);
    // A nonzero tag size is at least 10, so every pass moves forward, and the cap bounds the reads
    // on a file of endlessly chained tags.
    for (int i = 0; i < kMaxLeadingId3Tags; ++i) {
        const long tagSize = id3v2TagSize(bytes);
        if (tagSize == 0) {
            break;
        }
        offset += tagSize;
        stream.seek(offset);
        bytes = stream.readBlock(kProbeBytes);
    }
    const AudioContainer kind = byMagic(bytes);
    if (kind == AudioContainer::Unknown && namedAsMpeg(extension)) {
        // MPEG streams may carry padding or junk before the first frame; the MPEG
        // reader searches for it and refuses the file when there is none.
        return AudioContainer::Mpeg;
    }
    return kind;
}

}  // namespace kadrel
