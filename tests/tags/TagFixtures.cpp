/*
 * Builds audio files by running the ffmpeg command and reads them back through TagLib, so that
 * tests can compare a file before and after tagging. makeTrack joins one argument string, runs it
 * and may then rework the tags of the finished file. snapshotTags gathers text fields, ID3v1
 * fields, unsupported item names and picture bytes into one comparable value. Fixtures that carry
 * a cover share one PNG, made on first use in a folder that lasts until the program ends. Commands
 * go through a shell, so text joined into them has to be quoted first.
 */
#include "tests/tags/TagFixtures.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/aifffile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tagtest {
namespace fs = std::filesystem;

TempFolder::TempFolder() {
    // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
    // holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "kadrel-tags-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // The calls that take ec report failure through it instead of throwing; an exception that
    // escaped a destructor would end the program.
    std::error_code ec;
    // Tests may leave read-only files or folders; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Setting permissions follows symbolic links, so without this check a link could change a
        // file outside the folder. A folder gets its rights here before the loop's increment tries
        // to enter it.
        if (!it->is_symlink()) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(path_, ec);
}

namespace {

// Inside single quotes a POSIX shell takes every character literally except the quote itself. That
// one is written as close, escaped quote, reopen: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Returns what the command printed, or nothing when it could not start or ended with a non-zero
// status. Partial output of a failed command is thrown away, so callers need only test for empty.
std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        size_t n = 0;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
            out.append(buffer.data(), n);
        }
        if (::pclose(pipe) != 0) {
            out.clear();
        }
    }
    return out;
}

// The cover every picture-bearing fixture carries: a 16×16 PNG made once.
const std::string& coverPath() {
    // The folder is declared before the path and lives as long as the program, so the PNG stays
    // available to every later caller. The lambda runs ffmpeg only on the first call.
    static TempFolder folder;
    static const std::string path = [] {
        const std::string p = folder.file("cover.png");
        runFfmpeg("-f lavfi -i color=red:s=16x16 -frames:v 1 " + quoted(p));
        return p;
    }();
    return path;
}

// Vorbis comments hold text, so the picture goes in as a rendered FLAC picture block coded in
// base64. Width and height must match the 16x16 image that coverPath makes.
std::string coverCommentArgument() {
    TagLib::FLAC::Picture picture;
    picture.setType(TagLib::FLAC::Picture::FrontCover);
    picture.setMimeType("image/png");
    picture.setWidth(16);
    picture.setHeight(16);
    const std::string png = fileBytes(coverPath());
    picture.setData(TagLib::ByteVector(png.data(), static_cast<unsigned>(png.size())));
    const TagLib::ByteVector encoded = picture.render().toBase64();
    return "-metadata " + quoted("METADATA_BLOCK_PICTURE=" + std::string(encoded.data(), encoded.size()));
}

// Copies the image bytes out, because the frames belong to a tag that goes away with the file
// object in picturesOf. A null tag counts as having no pictures.
std::vector<std::string> id3Pictures(TagLib::ID3v2::Tag* tag) {
    std::vector<std::string> out;
    if (tag == nullptr) {
        return out;
    }
    for (TagLib::ID3v2::Frame* frame : tag->frameList("APIC")) {
        const auto* apic = static_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
        out.emplace_back(apic->picture().data(), apic->picture().size());
    }
    return out;
}

std::vector<std::string> flacPictures(const TagLib::List<TagLib::FLAC::Picture*>& list) {
    std::vector<std::string> out;
    for (const TagLib::FLAC::Picture* p : list) {
        out.emplace_back(p->data().data(), p->data().size());
    }
    return out;
}

// Each container needs its own TagLib file class to reach the image data. The results are copies,
// so they outlive the local file object; a container without a case gives an empty list.
std::vector<std::string> picturesOf(const std::string& path, kadrel::AudioContainer container) {
    using kadrel::AudioContainer;
    const char* name = path.c_str();
    switch (container) {
        case AudioContainer::Mpeg: {
            TagLib::MPEG::File f(name);
            return id3Pictures(f.ID3v2Tag());
        }
        case AudioContainer::Wav: {
            TagLib::RIFF::WAV::File f(name);
            return id3Pictures(f.ID3v2Tag());
        }
        case AudioContainer::Aiff: {
            TagLib::RIFF::AIFF::File f(name);
            return id3Pictures(f.tag());
        }
        case AudioContainer::Flac: {
            TagLib::FLAC::File f(name);
            return flacPictures(f.pictureList());
        }
        case AudioContainer::OggVorbis: {
            TagLib::Ogg::Vorbis::File f(name);
            return flacPictures(f.tag()->pictureList());
        }
        case AudioContainer::OggOpus: {
            TagLib::Ogg::Opus::File f(name);
            return flacPictures(f.tag()->pictureList());
        }
        case AudioContainer::Mp4: {
            TagLib::MP4::File f(name);
            std::vector<std::string> out;
            // One covr item can hold several images, and each becomes an entry of its own.
            if (f.tag() != nullptr && f.tag()->contains("covr")) {
                for (const TagLib::MP4::CoverArt& art : f.tag()->item("covr").toCoverArtList()) {
                    out.emplace_back(art.data().data(), art.data().size());
                }
            }
            return out;
        }
        default: return {};
    }
}

bool addId3v2ToWav(const std::string& path) {
    TagLib::RIFF::WAV::File f(path.c_str());
    if (!f.isValid()) {
        return false;
    }
    f.ID3v2Tag()->setTitle(kTitle);
    f.ID3v2Tag()->setArtist(kArtist);
    // Allocated with new because addFrame passes ownership to the tag, which deletes it; deleting
    // it here as well would free it twice.
    auto* cover = new TagLib::ID3v2::AttachedPictureFrame();
    const std::string png = fileBytes(coverPath());
    cover->setMimeType("image/png");
    cover->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    cover->setPicture(TagLib::ByteVector(png.data(), static_cast<unsigned>(png.size())));
    f.ID3v2Tag()->addFrame(cover);
    // Writes only the ID3v2 tag and strips nothing, so an INFO chunk already in the file stays
    // beside it.
    return f.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone);
}

// Rewrites the file without its leading tag. A file shorter than the ten-byte header, or one that
// does not start with ID3, is left untouched and gives false.
bool stripLeadingId3v2(const std::string& path) {
    const std::string bytes = fileBytes(path);
    if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0) {
        return false;
    }
    // The size is stored in bytes 6 to 9, seven bits in each, highest first, and leaves out the
    // header. Bytes 00 00 02 01 give 2 * 128 + 1 = 257, so the audio starts at offset 267.
    std::size_t body = 0;
    for (int i = 6; i < 10; ++i) {
        body = (body << 7) | (static_cast<unsigned char>(bytes[i]) & 0x7F);
    }
    writeBytes(path, bytes.substr(10 + body));
    return true;
}

}  // namespace

// ffmpeg is asked once per program run. The spaces around the name stop it from matching part of a
// longer encoder name. If the command fails the list is empty and every encoder counts as absent.
bool hasEncoder(const std::string& encoder) {
    static const std::string list = commandOutput("ffmpeg -hide_banner -encoders 2>/dev/null");
    return list.find(" " + encoder + " ") != std::string::npos;
}

// The arguments reach the shell unchanged, so the caller must quote them. Closing standard input
// off keeps ffmpeg from waiting for or swallowing terminal input.
bool runFfmpeg(const std::string& arguments) {
    const std::string command = "ffmpeg -nostdin -loglevel error -y " + arguments + " </dev/null";
    return std::system(command.c_str()) == 0;
}

bool makeTrack(const FormatCase& format, const std::string& path, const std::string& extraMetadata) {
    std::string args = "-f lavfi -i sine=frequency=440:duration=1:sample_rate=44100 ";
    if (format.cover == Cover::AttachedStream) {
        // Once one stream is mapped ffmpeg no longer picks streams itself, so the audio has to be
        // mapped too. Copying the video stream keeps the PNG from being encoded again.
        args += "-i " + quoted(coverPath()) + " -map 0:a -map 1:v -c:v copy -disposition:v attached_pic ";
    }
    args += "-ac 2 " + std::string(format.options);
    args += " -metadata " + quoted(std::string("title=") + kTitle);
    args += " -metadata " + quoted(std::string("artist=") + kArtist);
    args += " -metadata 'album=Kadrel Test Album' -metadata 'comment=made for a test'";
    if (format.cover == Cover::VorbisComment) {
        args += " " + coverCommentArgument();
    }
    // extraMetadata is inserted as it is, already quoted by the caller. The path comes last
    // because ffmpeg applies options to the output file that follows them.
    args += " " + extraMetadata + " " + quoted(path);
    if (!runFfmpeg(args)) {
        return false;
    }
    // Reached only when ffmpeg succeeded; the finishing step's result then decides the return
    // value.
    switch (format.finish) {
        case Finish::AddId3v2: return addId3v2ToWav(path);
        case Finish::StripId3v2: return stripLeadingId3v2(path);
        case Finish::None: return true;
    }
    return true;
}

// Only audio streams are mapped, so an attached cover does not enter the hash. The hash covers
// decoded samples, so a change to the tags alone leaves it the same.
std::string decodedAudioMd5(const std::string& path) {
    return commandOutput("ffmpeg -nostdin -loglevel error -i " + quoted(path) + " -map 0:a -f md5 - 2>/dev/null");
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// BPM is left out because it is the field that tagging is meant to change. Values keep their order
// within a field, so a reordering shows up as a difference.
std::map<std::string, std::vector<std::string>> fieldsWithoutBpm(const TagLib::PropertyMap& map) {
    std::map<std::string, std::vector<std::string>> fields;
    for (const auto& [key, values] : map) {
        if (key == "BPM") {
            continue;
        }
        auto& out = fields[key.to8Bit(true)];
        for (const TagLib::String& v : values) {
            out.push_back(v.to8Bit(true));
        }
    }
    return fields;
}

std::map<std::string, std::vector<std::string>> id3v1FieldsOf(const std::string& path,
                                                              kadrel::AudioContainer container) {
    if (container != kadrel::AudioContainer::Mpeg) {
        return {};
    }
    TagLib::MPEG::File f(path.c_str());
    return f.hasID3v1Tag() ? fieldsWithoutBpm(f.ID3v1Tag()->properties())
                           : std::map<std::string, std::vector<std::string>>{};
}

}  // namespace

TagSnapshot snapshotTags(const std::string& path, kadrel::AudioContainer container) {
    TagSnapshot snap;
    TagLib::FileRef ref(path.c_str());
    // A file TagLib cannot open gives a snapshot with every member empty.
    if (ref.isNull()) {
        return snap;
    }
    const TagLib::PropertyMap map = ref.file()->properties();
    snap.fields = fieldsWithoutBpm(map);
    snap.id3v1Fields = id3v1FieldsOf(path, container);
    // These are names only, so a lost item is noticed but changed contents are not; image contents
    // are compared through pictures.
    for (const TagLib::String& item : map.unsupportedData()) {
        snap.unsupported.push_back(item.to8Bit(true));
    }
    snap.pictures = picturesOf(path, container);
    return snap;
}

// Counts any name that begins with a dot, directly in the folder and not in subfolders.
std::vector<std::string> leftoverTemporaries(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name[0] == '.') {
            out.push_back(name);
        }
    }
    return out;
}

}  // namespace tagtest
