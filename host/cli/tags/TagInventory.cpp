/*
 * Walks the raw structure of an audio file and records its tag data as named byte strings, so that
 * two files can be compared item by item. takeTagInventory picks a walker for the container; the
 * walkers fetch bytes through one Reader and hand what they find to one Collector, which makes the
 * names unique. ID3v2 parsing is shared: readId3Body isolates a tag, splitId3Frames cuts it into
 * frames, and MP3, WAV, AIFF, FLAC and readRawId3Tag build on them. firstLostItem then compares
 * two inventories. The tempo fields are left out during the walk, so a changed tempo does not
 * count as a loss.
 */
#include "host/cli/tags/TagInventory.h"

#include <taglib/tbytevector.h>
#include <taglib/tiostream.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kadrel {
namespace {

// Nothing we look at is larger (a picture, a chunk); a larger one is taken as a
// size and the first bytes, which still catches it being dropped.
constexpr std::uint64_t kMaxItemBytes = 64u << 20;
// An item over the limit is stored as its size and this many leading bytes, so a change further in
// that keeps the size goes unnoticed.
constexpr std::uint64_t kSampledBytes = 4096;
// Ogg pages walked to find the comment header.
constexpr int kMaxOggPages = 4096;
// How deep MP4 boxes are searched for metadata.
constexpr int kMaxBoxDepth = 8;

// Reads from the stream by absolute offset.
class Reader {
public:
    // The length is read once here, so the stream must not grow or shrink while a Reader is in
    // use.
    explicit Reader(TagLib::IOStream& stream) : stream_(stream), length_(stream.length()) {}
    // A negative length from the stream counts as an empty file, which makes every later at()
    // return nothing.
    std::uint64_t length() const { return length_ < 0 ? 0 : static_cast<std::uint64_t>(length_); }
    // Returns fewer bytes than asked for when the range runs past the end, and none when it starts
    // there. Callers must check the size of the result before indexing into it. With a length of
    // 100, at(96, 8) gives at most 4 bytes.
    std::string at(std::uint64_t offset, std::uint64_t size) {
        if (offset >= length()) return {};
        size = std::min(size, length() - offset);
        stream_.seek(static_cast<long>(offset));
        const TagLib::ByteVector b = stream_.readBlock(static_cast<unsigned long>(size));
        return std::string(b.data(), b.size());
    }
    // A payload of `size` bytes as an item's value: whole when small enough.
    std::string item(std::uint64_t offset, std::uint64_t size) {
        // The declared size may exceed what the file holds; at() cuts it to the bytes present.
        // Over the limit the declared size itself becomes part of the value, so a different size
        // alone makes the items differ.
        if (size <= kMaxItemBytes) return at(offset, size);
        return "size " + std::to_string(size) + ":" + at(offset, kSampledBytes);
    }

private:
    // Borrowed from the caller, which must keep the stream alive; at() moves its position.
    TagLib::IOStream& stream_;
    long length_;
};

// Big-endian, as used by ID3v2, AIFF, FLAC and MP4. Too few bytes give 0, so a caller that must
// tell a short read from a real zero has to check the length itself.
std::uint32_t be32(std::string_view b, std::size_t at) {
    if (b.size() < at + 4) return 0;
    return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}
// Little-endian counterpart for RIFF sizes, Vorbis comment lengths and Ogg serials, with the same
// 0 for a short read.
std::uint32_t le32(std::string_view b, std::size_t at) {
    if (b.size() < at + 4) return 0;
    return (std::uint32_t(std::uint8_t(b[at + 3])) << 24) | (std::uint32_t(std::uint8_t(b[at + 2])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 1])) << 8) | std::uint32_t(std::uint8_t(b[at]));
}
// ID3v2 sizes carry 7 bits per byte, so that no size byte looks like an audio sync. The bytes 00
// 00 02 01 give 2 * 128 + 1 = 257, where be32 would give 513.
std::uint32_t synchsafe(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4 && at + i < b.size(); ++i) v = (v << 7) | (std::uint8_t(b[at + i]) & 0x7F);
    return v;
}
// A set high bit rules the encoding out. Bytes beyond the end of `b` are not judged, so a short
// input can pass.
bool isSynchsafe(std::string_view b, std::size_t at) {
    for (std::size_t i = 0; i < 4 && at + i < b.size(); ++i)
        if (std::uint8_t(b[at + i]) & 0x80) return false;
    return true;
}

// The cast to unsigned char is required: toupper is undefined for negative values, which UTF-8
// bytes become where char is signed.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A four-character code for a name: printable as it is, else as its number (the
// items of keys-style MP4 metadata are named by index).
std::string codeName(std::string_view code) {
    const bool printable = std::all_of(code.begin(), code.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u != 0x7F;
    });
    return printable ? std::string(code) : "#" + std::to_string(be32(code, 0));
}

// Adds items under unique names: the second of a kind gets " (2)", and so on.
class Collector {
public:
    explicit Collector(TagInventory& inventory) : inventory_(inventory) {}
    void add(const std::string& name, std::string bytes) {
        // Numbers follow the order of the calls, so swapping two items of the same kind does show
        // up as a change. Three COMM frames become "COMM", "COMM (2)" and "COMM (3)" after their
        // prefix.
        const int n = ++seen_[name];
        inventory_.items[n == 1 ? name : name + " (" + std::to_string(n) + ")"] = std::move(bytes);
    }

private:
    TagInventory& inventory_;
    std::map<std::string, int> seen_;
};

// --- ID3v2 ----------------------------------------------------------------------------

// Undoes unsynchronisation: every 0xFF 0x00 becomes 0xFF.
std::string resynchronise(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        out += in[i];
        if (std::uint8_t(in[i]) == 0xFF && i + 1 < in.size() && in[i + 1] == 0) ++i;
    }
    return out;
}

// The frames of one ID3v2 tag body (after the header and any extended header);
// `rest` is what follows the last whole frame when it is not padding.
std::vector<RawId3Frame> splitId3Frames(std::string_view body, int major, std::string& rest) {
    // A v2.2 frame header is a 3-byte id and a 3-byte size; later versions have a 4-byte id, a
    // 4-byte size and 2 flag bytes.
    std::vector<RawId3Frame> frames;
    const std::size_t idSize = major == 2 ? 3 : 4;
    const std::size_t headerSize = major == 2 ? 6 : 10;
    std::size_t at = 0;
    // A zero where an id should begin means padding, which ends the frames.
    while (at + headerSize <= body.size() && body[at] != '\0') {
        std::uint32_t size = 0;
        // The size field differs by version: 24-bit plain in v2.2, 32-bit plain in v2.3, synchsafe
        // in v2.4. A v2.4 size with a high bit set cannot be synchsafe and is read as plain, so 00
        // 00 00 80 means 128.
        if (major == 2) {
            size = (std::uint32_t(std::uint8_t(body[at + 3])) << 16) |
                   (std::uint32_t(std::uint8_t(body[at + 4])) << 8) | std::uint32_t(std::uint8_t(body[at + 5]));
        } else if (major == 4 && isSynchsafe(body, at + 4)) {
            size = synchsafe(body, at + 4);
        } else {
            size = be32(body, at + 4);
        }
        // A frame that claims more than the body holds is not taken. `at` stays on its header, so
        // the frame ends up whole in the tail.
        if (at + headerSize + size > body.size()) break;
        frames.push_back({std::string(body.substr(at, idSize)),
                          std::string(major == 2 ? std::string_view() : body.substr(at + 8, 2)),
                          std::string(body.substr(at + headerSize, size))});
        at += headerSize + size;
    }
    // All-zero tails are padding, which a writer may resize freely, and are not reported; `rest`
    // then keeps the caller's value.
    const std::string_view tail = body.substr(std::min(at, body.size()));
    if (std::any_of(tail.begin(), tail.end(), [](char c) { return c != '\0'; })) rest = std::string(tail);
    return frames;
}

void takeId3Frames(std::string_view body, int major, const std::string& tagName, Collector& out) {
    std::string rest;
    for (const RawId3Frame& f : splitId3Frames(body, major, rest)) {
        // Flags go in front of the payload, so a change in either one makes the item differ. Both
        // spellings of the tempo frame are skipped whatever the version.
        if (f.id != "TBPM" && f.id != "TBP") out.add(tagName + "frame " + codeName(f.id), f.flags + f.payload);
    }
    if (!rest.empty()) out.add(tagName + "data after the last frame", rest);
}

// The tag body with unsynchronisation undone and the extended header split off.
struct Id3Body {
    int major = 0;
    std::string extendedHeader;
    std::string frames;
    std::uint64_t wholeSize = 0;  // of the tag in the file, header and footer included
};

// Reads the tag at `offset`, or gives nullopt when there is no complete 10-byte header with the
// ID3 mark and a valid size. A body cut short by the end of the file is taken as far as it
// reaches, while wholeSize keeps the declared extent.
std::optional<Id3Body> readId3Body(Reader& in, std::uint64_t offset) {
    const std::string header = in.at(offset, 10);
    if (header.size() < 10 || header.compare(0, 3, "ID3") != 0 || !isSynchsafe(header, 6)) return std::nullopt;
    Id3Body tag;
    tag.major = std::uint8_t(header[3]);
    const std::uint8_t flags = std::uint8_t(header[5]);
    const std::uint32_t size = synchsafe(header, 6);
    // The size field covers neither the header nor the v2.4 footer. A v2.4 body of 257 bytes with
    // the footer flag takes 10 + 257 + 10 = 277 bytes in the file.
    tag.wholeSize = 10 + std::uint64_t(size) + ((tag.major == 4 && (flags & 0x10)) ? 10 : 0);
    std::string body = in.at(offset + 10, size);
    // This must come before the extended header is split off, because in v2.3 the scheme covers
    // that header too and its size counts the bytes after undoing. A v2.4 body stays as stored,
    // since that version applies the scheme frame by frame.
    if (tag.major == 3 && (flags & 0x80)) body = resynchronise(body);
    std::size_t start = 0;
    if (tag.major >= 3 && tag.major <= 4 && (flags & 0x40)) {
        // The v2.3 size leaves out its own four bytes and the v2.4 size includes them. A v2.3
        // value of 6 therefore gives 10 bytes to split off.
        start = tag.major == 3 ? 4 + be32(body, 0) : synchsafe(body, 0);
        // A damaged size may point past the body; without the clamp the substr for the frames
        // would throw.
        start = std::min<std::size_t>(start, body.size());
        tag.extendedHeader = body.substr(0, start);
    }
    tag.frames = body.substr(start);
    return tag;
}

// The ID3v2 tag at `offset`, if there is one; returns its whole size (0: none).
std::uint64_t takeId3Tag(Reader& in, std::uint64_t offset, int index, Collector& out) {
    // `index` counts from 1 and only shapes the names. The first tag's items start with "ID3v2 ",
    // the second's with "ID3v2 tag 2 ", so equal frames in different tags stay apart.
    const std::optional<Id3Body> tag = readId3Body(in, offset);
    if (!tag) return 0;
    const std::string header = in.at(offset, 5);
    const std::string tagName = index == 1 ? std::string("ID3v2 ") : "ID3v2 tag " + std::to_string(index) + " ";
    out.add(tagName + "version", "2." + std::to_string(tag->major) + "." + std::to_string(std::uint8_t(header[4])));
    // The frame layout of other versions is not known here, so the body is kept as one block and
    // any change to it counts.
    if (tag->major < 2 || tag->major > 4) {
        out.add(tagName + "body", tag->frames);
    } else {
        if (!tag->extendedHeader.empty()) out.add(tagName + "extended header", tag->extendedHeader);
        takeId3Frames(tag->frames, tag->major, tagName, out);
    }
    return tag->wholeSize;
}

// ID3v2 tags one after another from `offset`; returns where they end.
std::uint64_t takeLeadingId3Tags(Reader& in, std::uint64_t offset, Collector& out, int& count) {
    // A tag that is found is at least 10 bytes long, its header, so 0 can only mean that there is
    // none, and the loop moves forward on each pass. `count` is advanced for the caller, which
    // reports it.
    while (const std::uint64_t size = takeId3Tag(in, offset, count + 1, out)) {
        ++count;
        offset += size;
    }
    return offset;
}

void addTagCount(int count, Collector& out) {
    // A file without a tag may gain one; one with tags must keep as many.
    if (count > 0) out.add("the number of ID3v2 tags", std::to_string(count));
}

// ID3v2 tags are looked for at the start of the file, one directly after another. An ID3v1 tag is
// always the last 128 bytes, so it is found from the end without parsing the audio.
void takeMpeg(Reader& in, Collector& out) {
    int count = 0;
    takeLeadingId3Tags(in, 0, out, count);
    addTagCount(count, out);
    if (in.length() >= 128) {
        const std::string v1 = in.at(in.length() - 128, 128);
        if (v1.compare(0, 3, "TAG") == 0) out.add("ID3v1 tag", v1);
    }
}

// --- RIFF WAVE and AIFF -------------------------------------------------------------------

void takeChunks(Reader& in, bool bigEndian, const char* audioChunk, Collector& out) {
    // The form header is 12 bytes: an id, a size and a form type. The size counts from byte 8,
    // hence the 8 added below, and the walk stops there or at the end of the file, whichever comes
    // first.
    const std::string head = in.at(0, 12);
    const std::uint64_t end =
        std::min<std::uint64_t>(in.length(), 8 + std::uint64_t(bigEndian ? be32(head, 4) : le32(head, 4)));
    std::uint64_t at = 12;
    int tags = 0;
    while (at + 8 <= end) {
        const std::string h = in.at(at, 8);
        const std::string id = h.substr(0, 4);
        const std::uint64_t size = bigEndian ? be32(h, 4) : le32(h, 4);
        if (id == "ID3 " || id == "id3 ") {
            // `tags` grows only when the chunk really holds an ID3v2 tag. One that does not is
            // kept as raw bytes under its chunk name.
            if (takeId3Tag(in, at + 8, tags + 1, out) != 0)
                ++tags;
            else
                out.add("chunk " + codeName(id), in.item(at + 8, size));
        } else if (id != audioChunk) {
            out.add("chunk " + codeName(id), in.item(at + 8, size));
        }
        // Chunks start at even offsets and the pad byte is not part of the size: a chunk of size 5
        // takes 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    addTagCount(tags, out);
}

// --- Vorbis comments -------------------------------------------------------------------

// A Vorbis comment body (vendor, fields); `opus` also takes binary data after the
// fields, which that format allows.
void takeVorbisComment(std::string_view b, bool opus, Collector& out) {
    std::size_t at = 0;
    // Reads one length-prefixed string and moves `at` past it. On failure `at` stays at the
    // length, so the caller can record everything from there on. A missing length reads as 0 but
    // still fails, because the four length bytes must fit as well.
    auto field = [&](std::string& dest) {
        const std::uint32_t n = le32(b, at);
        if (at + 4 + std::uint64_t(n) > b.size()) return false;
        dest = std::string(b.substr(at + 4, n));
        at += 4 + n;
        return true;
    };
    std::string vendor;
    if (!field(vendor)) {
        out.add("Vorbis comment", std::string(b));
        return;
    }
    out.add("Vorbis comment vendor", vendor);
    const std::uint32_t count = le32(b, at);
    // This may step past the end when the count itself is missing; the count is then 0, and the
    // check of `at` at the end keeps the final substr within bounds.
    at += 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string text;
        if (!field(text)) {
            out.add("Vorbis comment data after the last whole field", std::string(b.substr(std::min(at, b.size()))));
            return;
        }
        // A field without "=" gives npos: the whole text becomes the name and the min below yields
        // an empty remainder instead of a throw.
        const std::size_t eq = text.find('=');
        const std::string name = upper(text.substr(0, eq));
        if (name == "BPM") continue;
        // The name goes in upper-cased on both sides and the value untouched, so "Title=Abc" is
        // stored as "TITLE=Abc" and a writer that changes only the case of the name loses nothing.
        out.add("Vorbis comment " + name, name + text.substr(std::min(eq, text.size())));
    }
    // The lowest bit of the first byte after the fields says whether the data must be preserved.
    // When it is clear, the rest is padding that a writer may drop.
    if (opus && at < b.size() && (std::uint8_t(b[at]) & 1))
        out.add("Opus comment binary data", std::string(b.substr(at)));
}

void takeFlac(Reader& in, Collector& out) {
    int tags = 0;
    std::uint64_t at = takeLeadingId3Tags(in, 0, out, tags);
    addTagCount(tags, out);
    if (in.at(at, 4) != "fLaC") return;
    at += 4;
    // The header is one byte of last-block flag and type, then a 24-bit size. The walk ends after
    // the flagged block or where no whole header fits.
    for (bool last = false; !last && at + 4 <= in.length();) {
        const std::string h = in.at(at, 4);
        last = (std::uint8_t(h[0]) & 0x80) != 0;
        const int type = std::uint8_t(h[0]) & 0x7F;
        const std::uint64_t size = be32(h, 0) & 0xFFFFFF;
        // Type 4 is the Vorbis comment and type 1 the padding. A 24-bit size stays below
        // kMaxItemBytes, so item() passes the comment on without the "size" prefix, which the
        // parser would misread.
        if (type == 4)
            takeVorbisComment(in.item(at + 4, size), false, out);
        else if (type != 1)
            out.add("FLAC metadata block " + std::to_string(type), in.item(at + 4, size));
        at += 4 + size;
    }
}

// The second packet of the first logical stream: the comment header.
void takeOgg(Reader& in, bool opus, Collector& out) {
    std::string packet;
    int packets = 0;
    // The first page's serial selects the stream; pages of other streams interleaved with it are
    // stepped over but not counted.
    std::uint32_t serial = 0;
    std::uint64_t at = 0;
    for (int page = 0; page < kMaxOggPages && packets < 2; ++page) {
        const std::string h = in.at(at, 27);
        if (h.size() < 27 || h.compare(0, 4, "OggS") != 0) break;
        const std::uint32_t pageSerial = le32(h, 14);
        if (page == 0) serial = pageSerial;
        const int segments = std::uint8_t(h[26]);
        const std::string table = in.at(at + 27, segments);
        std::uint64_t data = at + 27 + segments;
        // A packet is stored as segments of up to 255 bytes, and one shorter than 255 ends it. 600
        // bytes are laced 255, 255, 90, and 510 bytes 255, 255, 0. A packet may run on into the
        // next page, so `packet` and `packets` live outside the page loop.
        for (int s = 0; s < segments && packets < 2 && std::size_t(s) < table.size(); ++s) {
            const int lace = std::uint8_t(table[s]);
            // packets == 1 means that the identification header is complete and the segment
            // belongs to the comment header.
            if (pageSerial == serial && packets == 1) {
                if (packet.size() + lace > kMaxItemBytes)
                    return out.add("Vorbis comment", "size over " + std::to_string(kMaxItemBytes));
                packet += in.at(data, lace);
            }
            data += lace;
            if (pageSerial == serial && lace < 255) ++packets;
        }
        // Summed over the whole table, because the loop above may stop before the last segment.
        std::uint64_t bodySize = 0;
        for (char c : table) bodySize += std::uint8_t(c);
        at += 27 + segments + bodySize;
    }
    const std::string_view magic = opus ? std::string_view("OpusTags") : std::string_view("\x03vorbis");
    // The mark is 8 bytes for Opus and 7 for Vorbis, a type byte and the word. It is cut off
    // because the two comment bodies are laid out alike after it.
    if (packets < 2 || packet.compare(0, magic.size(), magic) != 0) return;
    takeVorbisComment(std::string_view(packet).substr(magic.size()), opus, out);
}

// --- MP4 ----------------------------------------------------------------------------------

struct Box {
    std::uint64_t start = 0;    // of the header
    std::uint64_t payload = 0;  // where the contents begin
    std::uint64_t end = 0;
    std::string type;
};

// Reads the box header at `at`, where `limit` is the end of the enclosing box or file. On false,
// `box` may be partly filled and must not be used.
bool readBox(Reader& in, std::uint64_t at, std::uint64_t limit, Box& box) {
    const std::string h = in.at(at, 16);
    if (h.size() < 8 || at + 8 > limit) return false;
    std::uint64_t size = be32(h, 0);
    box.start = at;
    box.type = h.substr(4, 4);
    box.payload = at + 8;
    // A size of 1 announces a 64-bit size after the type, which moves the contents to byte 16. A
    // size of 0 means that the box runs to the end of its parent.
    if (size == 1) {
        if (h.size() < 16) return false;
        size = (std::uint64_t(be32(h, 8)) << 32) | be32(h, 12);
        box.payload = at + 16;
    } else if (size == 0) {
        size = limit - at;
    }
    box.end = at + size;
    // The size includes the header, so one below 8 (or 16 in the long form) is refused. Without
    // that, a size of 4 would send the caller's walk into the middle of this header.
    return size >= box.payload - at && box.end <= limit;
}

// Walks sibling boxes in order and recurses into the containers that can lead to metadata. `path`
// is the chain of parent types and becomes part of the item names, so equal items in different
// places keep separate names.
void takeMp4Boxes(Reader& in, std::uint64_t from, std::uint64_t to, const std::string& path, int depth,
                  Collector& out) {
    Box box;
    for (std::uint64_t at = from; depth < kMaxBoxDepth && readBox(in, at, to, box); at = box.end) {
        const std::string here = path.empty() ? box.type : path + "/" + box.type;
        if (box.type == "moov" || box.type == "trak" || box.type == "udta") {
            takeMp4Boxes(in, box.payload, box.end, here, depth + 1, out);
        } else if (box.type == "meta") {
            // ISO `meta` is a full box (4 bytes of version and flags before its
            // children); QuickTime's is not. Tell them apart by what follows.
            const bool full = in.at(box.payload + 4, 4) != "hdlr";
            takeMp4Boxes(in, box.payload + (full ? 4 : 0), box.end, here, depth + 1, out);
        } else if (path.ends_with("meta") && (box.type == "hdlr" || box.type == "keys")) {
            out.add("MP4 " + box.type + " in " + path, in.item(box.payload, box.end - box.payload));
        } else if (box.type == "ilst") {
            Box item;
            for (std::uint64_t i = box.payload; readBox(in, i, box.end, item); i = item.end) {
                if (item.type == "tmpo") continue;
                // Taken from item.start, so the item's own header is compared along with its
                // contents. `path` names the box that holds the `ilst`, as in "moov/udta/meta".
                out.add("MP4 item " + codeName(item.type) + " in " + path, in.item(item.start, item.end - item.start));
            }
        }
    }
}

}  // namespace

// Unlike the inventory, this keeps the tempo frame. Data after the last whole frame is dropped,
// and versions outside 2 to 4 count as no tag.
std::optional<RawId3Tag> readRawId3Tag(TagLib::IOStream& stream, std::uint64_t offset) {
    Reader in(stream);
    const std::optional<Id3Body> body = readId3Body(in, offset);
    if (!body || body->major < 2 || body->major > 4) return std::nullopt;
    RawId3Tag tag;
    tag.majorVersion = body->major;
    std::string rest;
    tag.frames = splitId3Frames(body->frames, body->major, rest);
    return tag;
}

// The chunk id alone decides; whether the contents are a tag is left to readRawId3Tag. The walk
// follows the same bounds and padding as takeChunks and must stay in step with it, or the two
// could disagree about where a tag lies.
std::optional<std::uint64_t> firstId3Chunk(TagLib::IOStream& stream, bool bigEndian) {
    Reader in(stream);
    const std::string head = in.at(0, 12);
    const std::uint64_t end =
        std::min<std::uint64_t>(in.length(), 8 + std::uint64_t(bigEndian ? be32(head, 4) : le32(head, 4)));
    for (std::uint64_t at = 12; at + 8 <= end;) {
        const std::string h = in.at(at, 8);
        const std::uint64_t size = bigEndian ? be32(h, 4) : le32(h, 4);
        if (h.compare(0, 4, "ID3 ") == 0 || h.compare(0, 4, "id3 ") == 0) return at + 8;
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// The Collector is new for each call, so the numbering of repeated items starts afresh and two
// inventories can be compared by name. A kind with no walker gives an empty inventory, in which
// firstLostItem finds nothing lost.
TagInventory takeTagInventory(TagLib::IOStream& stream, AudioContainer kind) {
    TagInventory inventory;
    Collector out(inventory);
    Reader in(stream);
    switch (kind) {
        case AudioContainer::Mpeg: takeMpeg(in, out); break;
        case AudioContainer::Wav: takeChunks(in, false, "data", out); break;
        case AudioContainer::Aiff: takeChunks(in, true, "SSND", out); break;
        case AudioContainer::Flac: takeFlac(in, out); break;
        case AudioContainer::OggVorbis: takeOgg(in, false, out); break;
        case AudioContainer::OggOpus: takeOgg(in, true, out); break;
        case AudioContainer::Mp4: takeMp4Boxes(in, 0, in.length(), "", 0, out); break;
        default: break;
    }
    return inventory;
}

// The comparison is one-sided: items found only in `after` are ignored. "First" is by the sort
// order of the map, not by position in the file.
std::string firstLostItem(const TagInventory& before, const TagInventory& after) {
    for (const auto& [name, bytes] : before.items) {
        const auto it = after.items.find(name);
        if (it == after.items.end() || it->second != bytes) return name;
    }
    return {};
}

}  // namespace kadrel
