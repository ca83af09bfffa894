#include "host/cli/tags/BpmTagAccess.h"

#include "host/cli/tags/TagInventory.h"

#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <optional>
#include <utility>
#include <vector>

namespace kadrel {
namespace {

using TagLib::ID3v2::FrameFactory;

// --- ID3v2 `TBPM` -------------------------------------------------------------

std::string id3BpmText(const TagLib::ID3v2::Tag* tag) {
    if (tag == nullptr) {
        return {};
    }
    const TagLib::ID3v2::FrameListMap& frames = tag->frameListMap();
    const auto it = frames.find("TBPM");
    if (it == frames.end() || it->second.isEmpty()) {
        return {};
    }
    return it->second.front()->toString().to8Bit(true);
}

// A frame written back exactly as it was read: TagLib re-renders the frames it
// models (dropping a text's terminating NUL, converting or discarding frames of an
// older version), which would change data that is not ours to change.
class VerbatimFrame : public TagLib::ID3v2::Frame {
public:
    explicit VerbatimFrame(const RawId3Frame& frame)
        : Frame(TagLib::ByteVector(frame.id.data(), static_cast<unsigned>(frame.id.size()))),
          payload_(frame.payload.data(), static_cast<unsigned>(frame.payload.size())) {}
    TagLib::String toString() const override { return TagLib::String(); }

protected:
    void parseFields(const TagLib::ByteVector& data) override { payload_ = data; }
    TagLib::ByteVector renderFields() const override { return payload_; }

private:
    TagLib::ByteVector payload_;
};

// Frames that TagLib rebuilds from its own reading of them when it writes a v2.3
// tag (dates, people lists, genres): a verbatim copy of one would be dropped, so
// TagLib's own frame stays, and the check of the tagged copy tells whether what it
// writes is what was there.
bool rebuiltInVersion3(const std::string& id) {
    return id == "TCON" || id == "TDOR" || id == "TDRC" || id == "TIPL" || id == "TMCL";
}

// Puts the frames of `raw` (the same tag as stored) in place of TagLib's reading of
// them, all but the BPM, in their order. Only for tags TagLib writes in their own
// version; anything it still changes (frame flags, an extended header) is caught by
// the check of the tagged copy.
void keepFramesVerbatim(TagLib::ID3v2::Tag& tag, const std::optional<RawId3Tag>& raw) {
    const unsigned major = tag.header()->majorVersion();
    if (!raw || raw->majorVersion != static_cast<int>(major) || (major != 3 && major != 4)) {
        return;
    }
    auto verbatim = [major](const std::string& id) { return id != "TBPM" && !(major == 3 && rebuiltInVersion3(id)); };
    // A plain copy of the pointers: a copy of TagLib's list would share its
    // ownership of the frames and delete them a second time.
    const std::vector<TagLib::ID3v2::Frame*> parsed(tag.frameList().begin(), tag.frameList().end());
    for (TagLib::ID3v2::Frame* frame : parsed) {
        const TagLib::ByteVector id = frame->frameID();
        if (verbatim(std::string(id.data(), id.size()))) {
            tag.removeFrame(frame, true);
        }
    }
    for (const RawId3Frame& frame : raw->frames) {
        if (verbatim(frame.id)) {
            tag.addFrame(new VerbatimFrame(frame));
        }
    }
}

void setId3Bpm(TagLib::ID3v2::Tag& tag, int bpm, const std::optional<RawId3Tag>& raw) {
    keepFramesVerbatim(tag, raw);
    tag.removeFrames("TBPM");
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TBPM", TagLib::String::Latin1);
    frame->setText(TagLib::String::number(bpm));
    tag.addFrame(frame);  // the tag owns its frames
}

// An existing ID3v2.3 or 2.4 tag keeps its version. A new tag, or an ID3v2.2 tag
// (which TagLib cannot write), becomes 2.3: the version most players read.
TagLib::ID3v2::Version id3VersionToWrite(bool hadTag, const TagLib::ID3v2::Tag* tag) {
    if (hadTag && tag != nullptr && tag->header()->majorVersion() == 4) {
        return TagLib::ID3v2::v4;
    }
    return TagLib::ID3v2::v3;
}

// --- common ---------------------------------------------------------------------

template <typename FileT>
class FileAccess : public BpmTagAccess {
public:
    // TagLib calls a file valid when its container parses, even when no audio was
    // found in it (an MPEG "file" without a single frame); we want audio as well.
    bool isValid() const override {
        const AudioShape shape = audioShape();
        return file_->isValid() && shape.sampleRate > 0 && shape.channels > 0;
    }
    AudioShape audioShape() const override {
        const TagLib::AudioProperties* p = file_->audioProperties();
        return p == nullptr ? AudioShape{} : AudioShape{p->sampleRate(), p->channels()};
    }

protected:
    explicit FileAccess(std::unique_ptr<FileT> file) : file_(std::move(file)) {}
    std::unique_ptr<FileT> file_;
};

// --- MP3 ------------------------------------------------------------------------

class MpegAccess : public FileAccess<TagLib::MPEG::File> {
public:
    explicit MpegAccess(TagLib::IOStream& stream)
        : FileAccess(std::make_unique<TagLib::MPEG::File>(&stream, FrameFactory::instance())),
          stream_(stream),
          hadId3v2_(file_->hasID3v2Tag()) {}

    std::string bpmText() const override { return id3BpmText(file_->ID3v2Tag()); }

    void setBpm(int bpm) override {
        TagLib::ID3v2::Tag* tag = file_->ID3v2Tag(true);
        if (!hadId3v2_ && file_->hasID3v1Tag()) {
            // Players that find an ID3v2 tag read it instead of ID3v1; a new tag that
            // held only the tempo would hide the title and artist from them.
            TagLib::Tag::duplicate(file_->ID3v1Tag(), tag, false);
        }
        // TagLib reads the tag at the start of the file (it finds none elsewhere).
        setId3Bpm(*tag, bpm, hadId3v2_ ? readRawId3Tag(stream_, 0) : std::nullopt);
    }

    bool save() override {
        const auto version = id3VersionToWrite(hadId3v2_, file_->ID3v2Tag());
        return file_->save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate);
    }

private:
    TagLib::IOStream& stream_;
    bool hadId3v2_;
};

// --- WAV and AIFF: only into an ID3v2 tag the file already has ----------------------

// The tag TagLib reads from a WAV or AIFF file: the one in its first ID3 chunk.
std::optional<RawId3Tag> rawTagOf(TagLib::IOStream& stream, bool bigEndian) {
    const std::optional<std::uint64_t> chunk = firstId3Chunk(stream, bigEndian);
    return chunk ? readRawId3Tag(stream, *chunk) : std::nullopt;
}

class WavAccess : public FileAccess<TagLib::RIFF::WAV::File> {
public:
    explicit WavAccess(TagLib::IOStream& stream)
        : FileAccess(std::make_unique<TagLib::RIFF::WAV::File>(&stream)), stream_(stream) {}

    bool hasBpmTagHome() const override { return file_->hasID3v2Tag(); }
    std::string bpmText() const override { return hasBpmTagHome() ? id3BpmText(file_->ID3v2Tag()) : std::string(); }
    void setBpm(int bpm) override { setId3Bpm(*file_->ID3v2Tag(), bpm, rawTagOf(stream_, false)); }
    bool save() override {
        const auto version = id3VersionToWrite(true, file_->ID3v2Tag());
        return file_->save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, version);
    }

private:
    TagLib::IOStream& stream_;
};

class AiffAccess : public FileAccess<TagLib::RIFF::AIFF::File> {
public:
    explicit AiffAccess(TagLib::IOStream& stream)
        : FileAccess(std::make_unique<TagLib::RIFF::AIFF::File>(&stream)), stream_(stream) {}

    bool hasBpmTagHome() const override { return file_->hasID3v2Tag(); }
    std::string bpmText() const override { return hasBpmTagHome() ? id3BpmText(file_->tag()) : std::string(); }
    void setBpm(int bpm) override { setId3Bpm(*file_->tag(), bpm, rawTagOf(stream_, true)); }
    bool save() override { return file_->save(id3VersionToWrite(true, file_->tag())); }

private:
    TagLib::IOStream& stream_;
};

// --- Vorbis comment `BPM`: FLAC, Ogg Vorbis, Opus ------------------------------------

TagLib::Ogg::XiphComment* xiphOf(TagLib::FLAC::File& file, bool create) { return file.xiphComment(create); }
TagLib::Ogg::XiphComment* xiphOf(TagLib::Ogg::Vorbis::File& file, bool) { return file.tag(); }
TagLib::Ogg::XiphComment* xiphOf(TagLib::Ogg::Opus::File& file, bool) { return file.tag(); }

template <typename FileT>
class XiphAccess : public FileAccess<FileT> {
public:
    explicit XiphAccess(std::unique_ptr<FileT> file) : FileAccess<FileT>(std::move(file)) {}

    std::string bpmText() const override {
        const TagLib::Ogg::XiphComment* comment = xiphOf(*this->file_, false);
        if (comment == nullptr) {
            return {};
        }
        const auto& fields = comment->fieldListMap();
        const auto it = fields.find("BPM");
        if (it == fields.end() || it->second.isEmpty()) {
            return {};
        }
        return it->second.front().to8Bit(true);
    }
    void setBpm(int bpm) override {
        TagLib::Ogg::XiphComment* comment = xiphOf(*this->file_, true);
        if (comment != nullptr) {
            comment->addField("BPM", TagLib::String::number(bpm), true);
        }
    }
    bool save() override { return this->file_->save(); }
};

// --- MP4 `tmpo` ---------------------------------------------------------------------

class Mp4Access : public FileAccess<TagLib::MP4::File> {
public:
    explicit Mp4Access(TagLib::IOStream& stream) : FileAccess(std::make_unique<TagLib::MP4::File>(&stream)) {}

    bool hasBpmTagHome() const override { return file_->tag() != nullptr; }
    std::string bpmText() const override {
        const TagLib::MP4::Tag* tag = file_->tag();
        if (tag == nullptr || !tag->contains("tmpo")) {
            return {};
        }
        return std::to_string(tag->item("tmpo").toInt());
    }
    void setBpm(int bpm) override {
        if (TagLib::MP4::Tag* tag = file_->tag()) {
            tag->setItem("tmpo", TagLib::MP4::Item(bpm));
        }
    }
    bool save() override { return file_->save(); }
};

}  // namespace

std::unique_ptr<BpmTagAccess> openBpmTagAccess(AudioContainer kind, TagLib::IOStream& stream) {
    stream.seek(0);  // some TagLib readers start wherever the stream stands
    switch (kind) {
        case AudioContainer::Mpeg: return std::make_unique<MpegAccess>(stream);
        case AudioContainer::Wav: return std::make_unique<WavAccess>(stream);
        case AudioContainer::Aiff: return std::make_unique<AiffAccess>(stream);
        case AudioContainer::Flac:
            return std::make_unique<XiphAccess<TagLib::FLAC::File>>(
                std::make_unique<TagLib::FLAC::File>(&stream, FrameFactory::instance()));
        case AudioContainer::OggVorbis:
            return std::make_unique<XiphAccess<TagLib::Ogg::Vorbis::File>>(
                std::make_unique<TagLib::Ogg::Vorbis::File>(&stream));
        case AudioContainer::OggOpus:
            return std::make_unique<XiphAccess<TagLib::Ogg::Opus::File>>(
                std::make_unique<TagLib::Ogg::Opus::File>(&stream));
        case AudioContainer::Mp4: return std::make_unique<Mp4Access>(stream);
        default: return nullptr;
    }
}

}  // namespace kadrel
