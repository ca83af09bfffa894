/*
 * Checks a WAV header strictly, then copies frames from the data chunk through a read-ahead buffer
 * without decoding. Both take() and open() go through readHeader(), which fills in the format and
 * the data span that reading depends on. readFrames() drains the buffer and calls refill() when it
 * is empty; the first short call ends the stream through finish(), which also decides whether the
 * file was cut short.
 */
#include "host/cli/decode/WavPcmReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/cli/decode/ContainerHeader.h"
#include "host/cli/decode/FileExtension.h"

namespace kadrel {
namespace {

constexpr std::uint16_t kMaxChannels = 8;
constexpr std::uint32_t kLowestRate = 1000;
constexpr std::uint32_t kHighestRate = 768000;

// How much of the data chunk one read takes in.
constexpr std::size_t kReadAheadBytes = 64 * 1024;

std::string formatSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

}  // namespace

// "rf64" is left out because readHeader() refuses such files anyway.
bool WavPcmReader::namedForIt(const std::string& path) {
    const std::string extension = lowerExtension(path);
    return extension == "wav" || extension == "wave" || extension == "bwf";
}

// Keeps two failures apart: a file that cannot be opened gives a Taken holding the reason, while
// one that opens but does not qualify gives an empty result, and the dropped reader closes it.
std::optional<WavPcmReader::Taken> WavPcmReader::take(const std::string& path) {
    auto reader = std::make_unique<WavPcmReader>();
    if (auto why = reader->file_.open(path)) return Taken{nullptr, std::move(why)};
    if (!reader->readHeader()) return std::nullopt;
    reader->open_ = true;
    return Taken{std::move(reader), std::nullopt};
}

std::optional<std::string> WavPcmReader::open(const std::string& path) {
    close();
    if (auto why = file_.open(path)) return why;
    if (readHeader()) {
        open_ = true;
        return std::nullopt;
    }
    close();
    return "not a plain PCM WAV file";
}

bool WavPcmReader::readHeader() {
    const std::optional<WavHeader> header = readWavHeader(file_);
    if (!header || header->rf64 || !header->hasFormat || header->formatTag != 1 || !header->dataSize) return false;
    const WavHeader& h = *header;
    if (h.validBits != h.bitsPerSample || (h.bitsPerSample != 8 && h.bitsPerSample != 16)) return false;
    if (h.channels == 0 || h.channels > kMaxChannels) return false;
    if (h.sampleRate < kLowestRate || h.sampleRate > kHighestRate) return false;
    // The declared frame size must follow from the other fields: 16-bit stereo needs 2 * (16 / 8)
    // = 4. This also rules out padded frames.
    if (h.blockAlign != h.channels * (h.bitsPerSample / 8)) return false;
    const std::uint64_t dataSize = *h.dataSize;
    // At least one frame and no partial one: with 4-byte frames, 4002 bytes are refused because 2
    // are left over.
    if (dataSize < h.blockAlign || dataSize % h.blockAlign != 0) return false;
    if (h.dataOffset < 0 || dataSize > static_cast<std::uint64_t>(file_.size() - h.dataOffset)) return false;
    format_.sampleRate = h.sampleRate;
    format_.channels = h.channels;
    format_.bitsPerSample = h.bitsPerSample;
    format_.blockAlign = h.blockAlign;
    declaredFrames_ = dataSize / h.blockAlign;
    // The length as the stream's time base (one tick per frame) gives it.
    format_.durationSeconds = static_cast<double>(declaredFrames_) * (1.0 / static_cast<double>(h.sampleRate));
    dataOffset_ = h.dataOffset;
    return true;
}

void WavPcmReader::close() {
    file_.close();
    format_ = PcmFormat{};
    dataOffset_ = 0;
    declaredFrames_ = delivered_ = endFrame_ = framesRead_ = 0;
    taken_ = held_ = 0;
    open_ = ended_ = truncated_ = false;
    error_.reset();
}

// A request for exactly the frames that are left returns them all without ending the stream; the
// next call returns 0 and ends it. After a read error, frames already copied in the same call are
// still returned.
std::size_t WavPcmReader::readFrames(std::uint8_t* buffer, std::size_t maxFrames) {
    if (!open_ || ended_ || buffer == nullptr || maxFrames == 0) return 0;
    const std::size_t frameBytes = format_.blockAlign;
    std::size_t done = 0;
    while (done < maxFrames) {
        if (taken_ == held_ && !refill()) break;
        const std::size_t frames = std::min(maxFrames - done, (held_ - taken_) / frameBytes);
        std::memcpy(buffer + done * frameBytes, ahead_.data() + taken_, frames * frameBytes);
        taken_ += frames * frameBytes;
        done += frames;
    }
    // Must come before finish(), which takes delivered_ as the end of the stream and compares it
    // with the declared length.
    delivered_ += done;
    // As with any decoder, the stream has ended once a call gives fewer frames
    // than asked.
    if (done < maxFrames) finish();
    return done;
}

// Reads the next piece of the data chunk into the read-ahead buffer: a few
// large reads rather than one for each small sample. False at the end of the
// data, on a read error, and where the file now ends (a file cut while it is
// read ends at its last whole frame).
bool WavPcmReader::refill() {
    const std::size_t frameBytes = format_.blockAlign;
    const std::uint64_t left = declaredFrames_ - framesRead_;
    if (left == 0) return false;
    // Rounded down to whole frames: 12-byte frames give 65536 / 12 = 5461 frames, or 65532 bytes.
    if (ahead_.empty()) ahead_.resize(std::max<std::size_t>(kReadAheadBytes / frameBytes, 1) * frameBytes);
    // Divides the buffer's size again because close() keeps the buffer, and the next file may have
    // another frame size.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(ahead_.size() / frameBytes, left));
    const std::int64_t at = dataOffset_ + static_cast<std::int64_t>(framesRead_ * frameBytes);
    const long got = file_.readAt(at, ahead_.data(), wanted * frameBytes);
    if (got < 0) {
        error_ = std::string("read error: ") + std::strerror(errno);
        return false;
    }
    // Drops a partial frame at the end: 4099 bytes of 4-byte frames count as 1024, and the last 3
    // are not handed out.
    const std::size_t frames = static_cast<std::size_t>(got) / frameBytes;
    framesRead_ += frames;
    taken_ = 0;
    held_ = frames * frameBytes;
    return frames > 0;
}

// A read error is kept apart from truncation: a short stream counts as truncated only when no
// error explains it.
void WavPcmReader::finish() {
    ended_ = true;
    endFrame_ = delivered_;
    if (!error_ && delivered_ < declaredFrames_) truncated_ = true;
}

// Ends the stream early without setting truncated_, so stopping on purpose is not reported as
// damage.
void WavPcmReader::stopReading() {
    if (!open_ || ended_) return;
    ended_ = true;
    endFrame_ = delivered_;
}

// With 66150 of 132300 declared frames at 44100 Hz, it says the audio ends at 1.50 s of a declared
// 3.00 s.
std::string WavPcmReader::damageReport() const {
    if (!truncated_) return {};
    const double rate = format_.sampleRate;
    return "truncated: the audio ends at " + formatSeconds(static_cast<double>(endFrame_) / rate) + " of a declared " +
           formatSeconds(static_cast<double>(declaredFrames_) / rate);
}

std::string WavPcmReader::codecName() const {
    if (!open_) return {};
    return format_.bitsPerSample == 8 ? "pcm_u8" : "pcm_s16le";
}

// Reads the tags from the file on each call, so it needs the file still open; reaching the end of
// the audio does not close it.
TrackTags WavPcmReader::tags() const {
    if (!open_) return {};
    WavInfoTags info = readWavInfoTags(file_);
    return TrackTags{std::move(info.artist), std::move(info.title),   std::move(info.album), std::move(info.genre),
                     std::move(info.track),  format_.durationSeconds, info.id3Chunk};
}

}  // namespace kadrel
