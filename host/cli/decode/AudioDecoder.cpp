/*
 * Decodes an audio file through one of two engines behind a single interface: a direct WAV reader,
 * or an FFmpeg engine made on first need. open() tries the WAV reader for paths named for it,
 * falls back to FFmpeg when the reader does not take the file, and points `active` at the engine
 * that succeeded. The other calls forward to `active`, or give a neutral answer when nothing is
 * open.
 */
#include "host/cli/decode/AudioDecoder.h"

#include "host/cli/decode/DecoderLibraryLoader.h"
#include "host/cli/decode/WavPcmReader.h"

namespace kadrel {

struct AudioDecoder::Impl {
    // `active` owns nothing: it is null or points into `direct` or `ffmpeg`.
    std::unique_ptr<DecoderEngine> direct;  // the WAV reader of the open file
    std::unique_ptr<DecoderEngine> ffmpeg;  // kept for the next file that needs it
    DecoderEngine* active = nullptr;
    bool openFailedHere = false;  // the last open failed before any decoder read the file

    // The active engine is closed before `direct` is destroyed, since it may be that very object.
    // `ffmpeg` survives for reuse.
    void close() {
        if (active != nullptr) active->close();
        direct.reset();
        active = nullptr;
    }
};

AudioDecoder::AudioDecoder() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, because destroying it needs the full type.
AudioDecoder::~AudioDecoder() = default;
AudioDecoder::AudioDecoder(AudioDecoder&&) noexcept = default;
AudioDecoder& AudioDecoder::operator=(AudioDecoder&&) noexcept = default;

std::optional<std::string> AudioDecoder::open(const std::string& path) {
    // A moved-from decoder has no Impl, so opening makes it usable again.
    if (!impl_) impl_ = std::make_unique<Impl>();
    Impl& d = *impl_;
    d.close();
    d.openFailedHere = false;
    if (WavPcmReader::namedForIt(path)) {
        if (std::optional<WavPcmReader::Taken> taken = WavPcmReader::take(path)) {
            // A failure from the WAV reader is final: FFmpeg is not tried, and the flag stays
            // false, so it counts as the file's own.
            if (taken->failure) return taken->failure;
            d.direct = std::move(taken->reader);
            d.active = d.direct.get();
            return std::nullopt;
        }
    }
    if (!d.ffmpeg) {
        std::string why;
        const DecoderLibrary* library = ffmpegDecoderLibrary(&why);
        // Set before the two early returns, so a missing library or a failed creation is not
        // blamed on the file; cleared once an engine exists.
        d.openFailedHere = true;
        if (library == nullptr) return "cannot decode this file: " + why;
        d.ffmpeg.reset(library->createDecoder());
        if (!d.ffmpeg) return "out of memory";
        d.openFailedHere = false;
    }
    // On failure `active` stays null, so the decoder reads as closed, yet the engine is kept for
    // the next open.
    if (auto why = d.ffmpeg->open(path)) return why;
    d.active = d.ffmpeg.get();
    return std::nullopt;
}

void AudioDecoder::close() {
    if (impl_) impl_->close();
}

// Meaningful just after a failed open(), as it is also true after a successful one.
bool AudioDecoder::openFailedOnTheFile() const { return impl_ && !impl_->openFailedHere; }

bool AudioDecoder::isOpen() const { return impl_ && impl_->active && impl_->active->isOpen(); }

const PcmFormat& AudioDecoder::format() const {
    // Static because a reference is returned, which must outlive the call.
    static const PcmFormat none{};
    return impl_ && impl_->active ? impl_->active->format() : none;
}

std::size_t AudioDecoder::readFrames(std::uint8_t* buffer, std::size_t maxFrames) {
    return impl_ && impl_->active ? impl_->active->readFrames(buffer, maxFrames) : 0;
}

std::uint64_t AudioDecoder::framesDelivered() const {
    return impl_ && impl_->active ? impl_->active->framesDelivered() : 0;
}

// With nothing open this is true, so a loop reading until the end stops.
bool AudioDecoder::atEnd() const { return !impl_ || !impl_->active || impl_->active->atEnd(); }

const std::optional<std::string>& AudioDecoder::error() const {
    static const std::optional<std::string> none;
    return impl_ && impl_->active ? impl_->active->error() : none;
}

void AudioDecoder::stopReading() {
    if (impl_ && impl_->active) impl_->active->stopReading();
}

bool AudioDecoder::damaged() const { return damagedPackets() > 0 || truncated(); }

std::uint64_t AudioDecoder::damagedPackets() const {
    return impl_ && impl_->active ? impl_->active->damagedPackets() : 0;
}

bool AudioDecoder::truncated() const { return impl_ && impl_->active && impl_->active->truncated(); }

std::string AudioDecoder::damageReport() const {
    return impl_ && impl_->active ? impl_->active->damageReport() : std::string();
}

std::string AudioDecoder::containerName() const {
    return impl_ && impl_->active ? impl_->active->containerName() : std::string();
}

TrackTags AudioDecoder::tags() const { return impl_ && impl_->active ? impl_->active->tags() : TrackTags{}; }

std::string AudioDecoder::codecName() const {
    return impl_ && impl_->active ? impl_->active->codecName() : std::string();
}

}  // namespace kadrel
