#include "host/cli/decode/FfmpegDecoder.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string_view>
#include <thread>

#include "host/cli/decode/ContainerHeader.h"
#include "host/cli/decode/FfmpegLog.h"
#include "host/cli/decode/FileSource.h"
#include "host/cli/decode/KnownContainer.h"
#include "host/cli/decode/PcmConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace kadrel {
namespace {

// Largest channel count a frame description holds (a 16-bit count).
constexpr int kMaxChannels = std::numeric_limits<std::uint16_t>::max();

// Failed demuxer reads in a row, without the file position moving, after which
// the file counts as unreadable rather than damaged in one place.
constexpr int kMaxStalledReads = 64;

// Decoder errors in a row without new input after which decoding stops.
constexpr int kMaxStuckReceives = 64;

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Appends FFmpeg's latest message, when there is one, as the detail of a reason.
std::string withDetail(std::string reason) {
    const std::string detail = FfmpegLog::lastMessage();
    if (!detail.empty()) reason += " (" + detail + ")";
    return reason;
}

std::string formatSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

enum class Pull { Frame, End, Failed };

}  // namespace

struct FfmpegDecoder::Impl {
    FileSource source;
    AVFormatContext* container = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVStream* stream = nullptr;
    const AVCodec* decoder = nullptr;
    PcmConverter converter;
    PcmFormat format;
    std::int64_t declaredFrames = -1;  // length the container declares, in output frames; -1 unknown
    bool exactLength = false;          // the declared length is exact (integer PCM)
    std::int64_t heldFrames = -1;      // what a WAV that declares more can hold; -1 unknown
    bool headerOnly = false;           // the stream is described by the container's header alone
    std::uint64_t endFrame = 0;        // where the audio ended, for the report

    bool open = false;
    std::thread::id reader;  // the thread that opened the file, then the one that read last
    bool draining = false;   // the decoder has been told the input ended
    bool inputDone = false;  // the decoder has given its last frame
    bool ended = false;
    bool stopped = false;  // the reader stopped before the end
    std::optional<std::string> error;
    std::uint64_t delivered = 0;
    std::uint64_t damagedPackets = 0;
    std::string lastDamage;
    bool truncated = false;
    std::uint64_t seenMessages = 0;

    ~Impl() { close(); }

    std::optional<std::string> openFile(const std::string& path);
    std::optional<std::string> openContainer(const std::string& path);
    bool openKnown(const std::string& path, const AVInputFormat& known);
    std::string whyUnreadable(const AVInputFormat& detected, int score) const;
    std::optional<std::string> openStream();
    void decodeByContainerWidth();
    std::optional<std::string> openCodec();
    std::optional<std::string> primeFirstFrame();
    std::optional<std::string> checkShape(int channels, int sampleRate) const;
    std::optional<std::string> whyNoUsableStream() const;
    void fillFormat();
    void declareLength();
    void close();

    std::size_t read(std::uint8_t* buffer, std::size_t maxFrames);
    bool advance();
    Pull pullFrame();
    Pull feedPacket();
    void finish();
    void fail(std::string reason);

    void noteDamage(const std::string& what);
    void noteLoggedDamage();
    void syncMessages() { seenMessages = FfmpegLog::messageCount(); }
    std::string report() const;
};

std::optional<std::string> FfmpegDecoder::Impl::openFile(const std::string& path) {
    FfmpegLog::install();
    FfmpegLog::clear();
    if (auto why = source.open(path)) return why;
    if (const AVInputFormat* known = knownContainer(path, source)) {
        if (openKnown(path, *known)) return std::nullopt;
        // Whatever went wrong, the file is opened again the full way, which
        // also gives the reason.
        close();
        FfmpegLog::clear();
        if (auto why = source.open(path)) return why;
    }
    if (auto why = openContainer(path)) return why;
    if (auto why = openStream()) return why;
    if (auto why = openCodec()) return why;
    if (auto why = primeFirstFrame()) return why;
    fillFormat();
    open = true;
    reader = std::this_thread::get_id();
    return std::nullopt;
}

std::optional<std::string> FfmpegDecoder::Impl::openContainer(const std::string& path) {
    const AVInputFormat* detected = nullptr;
    const int probed = av_probe_input_buffer2(source.io(), &detected, path.c_str(), nullptr, 0, 0);
    if (probed < 0 || detected == nullptr) {
        if (probed != AVERROR_INVALIDDATA && probed < 0) return "cannot read the file: " + errorText(probed);
        if (auto kind = signatureKind(source)) return "corrupt or truncated " + *kind + " data";
        return "not an audio file (unknown format)";
    }
    container = avformat_alloc_context();
    if (container == nullptr) return "out of memory";
    if (!source.attachTo(*container)) return "out of memory";
    FfmpegLog::clear();
    const int opened = avformat_open_input(&container, path.c_str(), detected, nullptr);
    if (opened < 0) {  // FFmpeg has freed the context
        container = nullptr;
        return whyUnreadable(*detected, probed);
    }
    if (avformat_find_stream_info(container, nullptr) < 0) return whyUnreadable(*detected, probed);
    return std::nullopt;
}

// The quick way in, for a file whose name and first bytes name the same
// container with a header that describes the stream in full (see
// KnownContainer.h): no content probe, and no reading ahead for stream
// information the header already gave. False when anything on the way fails;
// the caller then starts again the full way.
bool FfmpegDecoder::Impl::openKnown(const std::string& path, const AVInputFormat& known) {
    container = avformat_alloc_context();
    if (container == nullptr || !source.attachTo(*container)) return false;
    // FFmpeg would hold back the first packets of a PCM stream in WAV and run
    // every format's content test over them, in case they carry compressed
    // audio (MPEG audio, S/PDIF) instead; the header's word is taken here.
    AVDictionary* options = nullptr;
    if (std::string_view(known.name) == "wav" && av_dict_set(&options, "max_probe_packets", "0", 0) < 0) return false;
    const int opened = avformat_open_input(&container, path.c_str(), &known, &options);
    av_dict_free(&options);
    if (opened < 0) {
        container = nullptr;  // FFmpeg has freed the context
        return false;
    }
    headerOnly = headerDescribesStreams(*container);
    if (!headerOnly && avformat_find_stream_info(container, nullptr) < 0) return false;
    if (openStream() || openCodec() || primeFirstFrame()) return false;
    fillFormat();
    open = true;
    reader = std::this_thread::get_id();
    return true;
}

// A file FFmpeg took for `detected` but could not read. When only its name
// suggested the format (a probe score no better than an extension match) and
// its first bytes announce no audio container, it is no audio file at all.
std::string FfmpegDecoder::Impl::whyUnreadable(const AVInputFormat& detected, int score) const {
    if (auto kind = signatureKind(source)) return withDetail("corrupt or truncated " + *kind + " data");
    if (score <= AVPROBE_SCORE_EXTENSION) return "not an audio file (unknown format)";
    return withDetail(std::string("corrupt or truncated ") + detected.name + " data");
}

std::optional<std::string> FfmpegDecoder::Impl::openStream() {
    const int index = av_find_best_stream(container, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index == AVERROR_DECODER_NOT_FOUND) {
        const int any = av_find_best_stream(container, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        const AVCodecID id = any >= 0 ? container->streams[any]->codecpar->codec_id : AV_CODEC_ID_NONE;
        return id == AV_CODEC_ID_NONE ? std::string("unsupported codec (unknown)")
                                      : std::string("unsupported codec (") + avcodec_get_name(id) + ")";
    }
    if (index < 0) return whyNoUsableStream();
    stream = container->streams[index];
    decodeByContainerWidth();
    for (unsigned i = 0; i < container->nb_streams; ++i)
        if (static_cast<int>(i) != index) container->streams[i]->discard = AVDISCARD_ALL;
    const AVCodecParameters* parameters = stream->codecpar;
    if (auto why = checkShape(parameters->ch_layout.nb_channels, parameters->sample_rate)) return why;
    codec = avcodec_alloc_context3(decoder);
    if (codec == nullptr) return "out of memory";
    if (avcodec_parameters_to_context(codec, parameters) < 0) return "out of memory";
    return std::nullopt;
}

// A WAV whose extensible format carries fewer valid bits than each sample
// takes (24 in 32, say) is given to a decoder FFmpeg picks by the valid bits,
// which turns the audio into noise. Such samples are decoded at the width they take
// in the file: the unused low bits are zero, so the values come out right.
void FfmpegDecoder::Impl::decodeByContainerWidth() {
    if (std::string_view(container->iformat->name) != "wav") return;
    const std::optional<WavHeader> header = readWavHeader(source);
    if (!header || !header->hasFormat || header->validBits >= header->bitsPerSample) return;
    AVCodecParameters* parameters = stream->codecpar;
    AVCodecID id = AV_CODEC_ID_NONE;
    if (header->formatTag == 1 && header->bitsPerSample == 16) id = AV_CODEC_ID_PCM_S16LE;
    if (header->formatTag == 1 && header->bitsPerSample == 24) id = AV_CODEC_ID_PCM_S24LE;
    if (header->formatTag == 1 && header->bitsPerSample == 32) id = AV_CODEC_ID_PCM_S32LE;
    if (header->formatTag == 3 && header->bitsPerSample == 32) id = AV_CODEC_ID_PCM_F32LE;
    if (header->formatTag == 3 && header->bitsPerSample == 64) id = AV_CODEC_ID_PCM_F64LE;
    if (id == AV_CODEC_ID_NONE || id == parameters->codec_id) return;
    const AVCodec* byWidth = avcodec_find_decoder(id);
    if (byWidth == nullptr) return;
    parameters->codec_id = id;
    parameters->bits_per_coded_sample = header->bitsPerSample;
    decoder = byWidth;
}

std::optional<std::string> FfmpegDecoder::Impl::checkShape(int channels, int sampleRate) const {
    if (channels <= 0) return "the audio stream has no channels";
    if (channels > kMaxChannels)
        return "the audio stream has " + std::to_string(channels) + " channels, more than " +
               std::to_string(kMaxChannels);
    if (sampleRate <= 0) return "the audio stream has a sample rate of " + std::to_string(sampleRate);
    return std::nullopt;
}

// FFmpeg passes over audio streams without channels or without a rate when it
// picks the best stream; such a stream is the reason there is none.
std::optional<std::string> FfmpegDecoder::Impl::whyNoUsableStream() const {
    for (unsigned i = 0; i < container->nb_streams; ++i) {
        const AVCodecParameters* parameters = container->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (auto why = checkShape(parameters->ch_layout.nb_channels, parameters->sample_rate)) return why;
    }
    return "no audio stream";
}

std::optional<std::string> FfmpegDecoder::Impl::openCodec() {
    // One thread: audio decodes fast, the host runs tracks in parallel itself,
    // and FFmpeg's messages then come from this thread, where they are captured.
    codec->thread_count = 1;
    codec->pkt_timebase = stream->time_base;
    codec->err_recognition |= AV_EF_CRCCHECK;  // so damaged lossless frames are noticed
    FfmpegLog::clear();
    const int opened = avcodec_open2(codec, decoder, nullptr);
    if (opened < 0) return withDetail(std::string("the ") + decoder->name + " decoder cannot decode this stream");
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (packet == nullptr || frame == nullptr) return "out of memory";
    return std::nullopt;
}

// Decodes up to the first frame that holds audio, which fixes the output format.
std::optional<std::string> FfmpegDecoder::Impl::primeFirstFrame() {
    FfmpegLog::clear();
    syncMessages();
    const Pull pulled = pullFrame();
    if (pulled == Pull::Failed) return error;
    if (pulled == Pull::End) {
        if (damagedPackets > 0) return "no audio could be decoded: the data is corrupt (" + lastDamage + ")";
        return "no audio could be decoded: the audio stream is empty";
    }
    if (auto why = checkShape(frame->ch_layout.nb_channels, frame->sample_rate)) return why;
    converter.configure(*frame);
    if (converter.blockAlign() > std::numeric_limits<std::uint16_t>::max())
        return "the audio stream has " + std::to_string(converter.channels()) +
               " channels, too many for one frame of 16-bit samples";
    // A wave format states its bytes per second in 32 bits.
    const std::uint64_t byteRate = static_cast<std::uint64_t>(converter.sampleRate()) * converter.blockAlign();
    if (byteRate > std::numeric_limits<std::uint32_t>::max())
        return "the audio stream's sample rate of " + std::to_string(converter.sampleRate()) + " Hz is too high";
    return converter.load(*frame);
}

void FfmpegDecoder::Impl::fillFormat() {
    format.sampleRate = static_cast<std::uint32_t>(converter.sampleRate());
    format.channels = static_cast<std::uint16_t>(converter.channels());
    format.bitsPerSample = static_cast<std::uint16_t>(converter.bitsPerSample());
    format.blockAlign = static_cast<std::uint16_t>(converter.blockAlign());
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        format.durationSeconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    else if (container->duration != AV_NOPTS_VALUE && container->duration > 0)
        format.durationSeconds = static_cast<double>(container->duration) / AV_TIME_BASE;
    declareLength();
}

// The length the file declares, against which its end tells truncation. A
// length FFmpeg only estimated (from the bit rate) declares nothing. For
// integer or float PCM in a WAV file the header's own data size declares the
// length (FFmpeg's own figure can be off: it estimates a data chunk that runs
// past the end of the file, takes no ds64 size, and sizes frames by the valid
// bits of an extensible format rather than by the bytes each frame takes).
void FfmpegDecoder::Impl::declareLength() {
    exactLength = av_get_exact_bits_per_sample(stream->codecpar->codec_id) > 0;
    // A header-only opening has only the header's durations, none estimated.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 &&
        (headerOnly || container->duration_estimation_method == AVFMT_DURATION_FROM_STREAM))
        declaredFrames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, converter.sampleRate()});
    if (!exactLength || std::string_view(container->iformat->name) != "wav") return;
    const std::optional<WavHeader> header = readWavHeader(source);
    if (!header || !header->dataSize || !header->hasFormat || header->blockAlign == 0 ||
        (header->formatTag != 1 && header->formatTag != 3))
        return;
    const std::uint64_t frameBytes = header->blockAlign;
    const std::uint64_t claimed = *header->dataSize / frameBytes;
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto frames = static_cast<std::int64_t>(std::min(claimed, kLargest));
    const auto held = static_cast<std::uint64_t>(std::max<std::int64_t>(source.size() - header->dataOffset, 0));
    const bool beyondTheFile = *header->dataSize > held;
    // Where FFmpeg agrees on a file that holds its data, its duration stays as
    // it gave it.
    if (frames != declaredFrames || beyondTheFile)
        format.durationSeconds = static_cast<double>(frames) / converter.sampleRate();
    declaredFrames = frames;
    if (beyondTheFile) heldFrames = static_cast<std::int64_t>(held / frameBytes);
}

void FfmpegDecoder::Impl::close() {
    converter.reset();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&container);  // leaves our I/O context alone
    source.close();
    stream = nullptr;
    format = PcmFormat{};
    declaredFrames = heldFrames = -1;
    exactLength = headerOnly = false;
    open = draining = inputDone = ended = truncated = stopped = false;
    reader = std::thread::id();
    error.reset();
    delivered = damagedPackets = endFrame = 0;
    lastDamage.clear();
}

std::size_t FfmpegDecoder::Impl::read(std::uint8_t* buffer, std::size_t maxFrames) {
    if (!open || buffer == nullptr || stopped) return 0;
    // A thread that reads this file for the first time (a streaming thread kept
    // from an earlier track, say) may hold messages of another file; the file's
    // own start from none, as on a thread of its own.
    if (reader != std::this_thread::get_id()) {
        FfmpegLog::clear();
        reader = std::this_thread::get_id();
    }
    syncMessages();
    std::size_t done = 0;
    while (done < maxFrames) {
        if (converter.remaining() == 0 && !advance()) break;
        const std::size_t taken = converter.take(buffer + done * format.blockAlign, maxFrames - done);
        done += taken;
        delivered += taken;
    }
    return done;
}

// Loads the next piece of audio into the converter; false at the end.
bool FfmpegDecoder::Impl::advance() {
    while (!ended) {
        if (inputDone) {
            finish();
            return false;
        }
        const Pull pulled = pullFrame();
        if (pulled == Pull::Failed) {
            finish();
            return false;
        }
        if (pulled == Pull::End) {
            inputDone = true;
            converter.flush();
        } else if (auto why = converter.load(*frame)) {
            noteDamage(*why);
        }
        if (converter.remaining() > 0) return true;
    }
    return false;
}

// The next decoded frame (in `frame`), the end of the stream, or a failure
// that stops decoding (kept in `error`).
Pull FfmpegDecoder::Impl::pullFrame() {
    av_frame_unref(frame);
    int stuck = 0;
    for (;;) {
        const int received = avcodec_receive_frame(codec, frame);
        if (received == 0) {
            noteLoggedDamage();
            if (frame->nb_samples > 0) return Pull::Frame;
            av_frame_unref(frame);
            continue;
        }
        if (received == AVERROR_EOF) return Pull::End;
        if (received == AVERROR(ENOMEM)) {
            fail("out of memory");
            return Pull::Failed;
        }
        if (received != AVERROR(EAGAIN)) {
            noteDamage(withDetail("a frame could not be decoded"));
            if (++stuck < kMaxStuckReceives) continue;
            fail(withDetail("the decoder keeps failing"));
            return Pull::Failed;
        }
        if (draining) return Pull::End;
        const Pull fed = feedPacket();
        if (fed != Pull::Frame) return fed;
        stuck = 0;
    }
}

// Hands the decoder the next packet of our stream (Pull::Frame: something was
// sent), or tells it the input has ended.
Pull FfmpegDecoder::Impl::feedPacket() {
    int stalled = 0;
    std::int64_t lastPosition = -1;
    for (;;) {
        const int got = av_read_frame(container, packet);
        if (got == AVERROR_EOF) {
            avcodec_send_packet(codec, nullptr);
            draining = true;
            return Pull::Frame;
        }
        if (got < 0 && got != AVERROR_INVALIDDATA && got != AVERROR(EAGAIN)) {
            fail("read error: " + errorText(got));
            return Pull::Failed;
        }
        if (got < 0) {
            const std::int64_t position = avio_tell(container->pb);
            stalled = position == lastPosition ? stalled + 1 : 0;
            lastPosition = position;
            if (got == AVERROR_INVALIDDATA) noteDamage(withDetail("damaged data skipped"));
            if (stalled < kMaxStalledReads) continue;
            fail(withDetail("the file cannot be read past a damaged part"));
            return Pull::Failed;
        }
        if (packet->stream_index != stream->index) {
            av_packet_unref(packet);
            continue;
        }
        const int sent = avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        if (sent == AVERROR(ENOMEM)) {
            fail("out of memory");
            return Pull::Failed;
        }
        if (sent < 0) {
            noteDamage(withDetail("a damaged packet was skipped"));
            continue;
        }
        noteLoggedDamage();
        return Pull::Frame;
    }
}

// At the end of the stream: a file that declares more audio than it held is
// truncated. Lossy streams may differ from their declared length by a few
// codec frames, so only a clear shortfall counts for them.
void FfmpegDecoder::Impl::finish() {
    ended = true;
    endFrame = delivered;
    if (error || declaredFrames <= 0) return;
    const auto declared = static_cast<std::uint64_t>(declaredFrames);
    const std::uint64_t slack = exactLength ? 0 : std::max<std::uint64_t>(format.sampleRate / 4, declared / 50);
    if (delivered + slack < declared) truncated = true;
}

void FfmpegDecoder::Impl::fail(std::string reason) {
    if (!error) error = std::move(reason);
    syncMessages();
}

void FfmpegDecoder::Impl::noteDamage(const std::string& what) {
    ++damagedPackets;
    lastDamage = what;
    syncMessages();
}

// A call that succeeded may still have met damage it concealed (a CRC error,
// a resynchronisation); FFmpeg then logs an error, which counts as damage.
void FfmpegDecoder::Impl::noteLoggedDamage() {
    if (FfmpegLog::messageCount() != seenMessages) noteDamage(FfmpegLog::lastMessage());
}

std::string FfmpegDecoder::Impl::report() const {
    std::string text;
    if (damagedPackets > 0) {
        text = std::to_string(damagedPackets) + (damagedPackets == 1 ? " damaged packet" : " damaged packets") +
               " skipped or concealed";
        if (!lastDamage.empty()) text += " (last: " + lastDamage + ")";
    }
    if (truncated) {
        if (!text.empty()) text += "; ";
        const double rate = format.sampleRate;
        text += "truncated: the audio ends at " + formatSeconds(static_cast<double>(endFrame) / rate) +
                " of a declared " + formatSeconds(static_cast<double>(declaredFrames) / rate);
    }
    return text;
}

FfmpegDecoder::FfmpegDecoder() : impl_(std::make_unique<Impl>()) {}
FfmpegDecoder::~FfmpegDecoder() = default;

std::optional<std::string> FfmpegDecoder::open(const std::string& path) {
    impl_->close();
    auto why = impl_->openFile(path);
    if (why) impl_->close();
    return why;
}

void FfmpegDecoder::close() { impl_->close(); }

bool FfmpegDecoder::isOpen() const { return impl_->open; }

const PcmFormat& FfmpegDecoder::format() const { return impl_->format; }

std::size_t FfmpegDecoder::readFrames(std::uint8_t* buffer, std::size_t maxFrames) {
    return impl_->read(buffer, maxFrames);
}

std::uint64_t FfmpegDecoder::framesDelivered() const { return impl_->delivered; }

bool FfmpegDecoder::atEnd() const { return !impl_->open || impl_->ended; }

const std::optional<std::string>& FfmpegDecoder::error() const { return impl_->error; }

void FfmpegDecoder::stopReading() {
    Impl& d = *impl_;
    if (!d.open || d.ended) return;
    d.ended = d.stopped = true;
    d.endFrame = d.delivered;
    // The size of the file alone tells that a WAV is short of its declared length.
    if (d.heldFrames >= 0 && d.heldFrames < d.declaredFrames) {
        d.truncated = true;
        d.endFrame = static_cast<std::uint64_t>(d.heldFrames);
    }
}

std::uint64_t FfmpegDecoder::damagedPackets() const { return impl_->damagedPackets; }

bool FfmpegDecoder::truncated() const { return impl_->truncated; }

std::string FfmpegDecoder::damageReport() const { return impl_->report(); }

std::string FfmpegDecoder::containerName() const { return impl_->open ? impl_->container->iformat->name : ""; }

namespace {

std::string tagText(const AVFormatContext& format, const char* name) {
    if (const AVDictionaryEntry* e = av_dict_get(format.metadata, name, nullptr, 0)) return e->value;
    for (unsigned i = 0; i < format.nb_streams; ++i)
        if (const AVDictionaryEntry* e = av_dict_get(format.streams[i]->metadata, name, nullptr, 0)) return e->value;
    return {};
}

// The tags of an opened container: the first of each name in the container's own
// tags, else in a stream's (Ogg and Opus keep their comments on the stream). The
// length is left to the caller.
TrackTags tagsOf(const AVFormatContext& format) {
    TrackTags t;
    t.artist = tagText(format, "artist");
    t.title = tagText(format, "title");
    t.album = tagText(format, "album");
    t.genre = tagText(format, "genre");
    t.track = tagText(format, "track");
    for (const char* name : {"TBPM", "BPM", "tmpo"})
        if (!tagText(format, name).empty()) t.bpmTagSeen = true;
    return t;
}

}  // namespace

TrackTags FfmpegDecoder::tags() const {
    if (!impl_->open) return {};
    TrackTags t = tagsOf(*impl_->container);
    t.seconds = impl_->format.durationSeconds;
    return t;
}

std::string FfmpegDecoder::codecName() const {
    return impl_->open ? avcodec_get_name(impl_->stream->codecpar->codec_id) : "";
}

}  // namespace kadrel
