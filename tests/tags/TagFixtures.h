// Audio files for the tag tests, made at test time with the ffmpeg command, and
// the views of a file the tests compare before and after tagging: its other tag
// fields, its pictures, its decoded audio and its raw bytes.
#pragma once

#include "host/cli/tags/AudioContainer.h"

#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace tagtest {

// A fresh folder, removed with everything in it when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// How a fixture gets its cover picture.
enum class Cover {
    None,
    AttachedStream,  // ffmpeg attaches a PNG as a picture stream
    VorbisComment,   // a METADATA_BLOCK_PICTURE comment (ffmpeg cannot attach to Ogg)
};

// What is done to the file after ffmpeg made it.
enum class Finish {
    None,
    AddId3v2,    // give a WAV an ID3v2 tag with title, artist and cover (ffmpeg writes none)
    StripId3v2,  // cut the leading ID3v2 tag off, leaving an MP3 with ID3v1 only
};

struct FormatCase {
    const char* name;  // test name
    const char* extension;
    kadrel::AudioContainer container;
    const char* encoder;  // the ffmpeg encoder it needs
    const char* options;  // codec and muxer options for ffmpeg
    Cover cover;
    Finish finish;
};

inline void PrintTo(const FormatCase& format, std::ostream* out) { *out << format.name; }

// True when this ffmpeg has the encoder.
bool hasEncoder(const std::string& encoder);

// Runs `ffmpeg -loglevel error -y <arguments>`; true on success.
bool runFfmpeg(const std::string& arguments);

// Makes a one-second tone in the case's format with title, artist, album, comment,
// any `extraMetadata` ("-metadata KEY=VALUE ...") and the case's cover, at `path`,
// then applies the case's finish.
bool makeTrack(const FormatCase& format, const std::string& path, const std::string& extraMetadata = "");

// The fixed tag values every made track carries.
inline constexpr const char* kTitle = "Kadrel Test Title";
inline constexpr const char* kArtist = "Kadrel Test Artist";

// MD5 of the decoded audio (ffmpeg's md5 muxer), or empty when decoding failed.
std::string decodedAudioMd5(const std::string& path);

std::string fileBytes(const std::string& path);
void writeBytes(const std::string& path, const std::string& bytes);

// The file's tag fields as TagLib's property map, without BPM, plus the names of
// the items the map cannot show (pictures and the like). For MP3 the ID3v1 tag
// is looked at on its own too, as the main map shows only the ID3v2 tag when
// there is one.
struct TagSnapshot {
    std::map<std::string, std::vector<std::string>> fields;
    std::map<std::string, std::vector<std::string>> id3v1Fields;
    std::vector<std::string> unsupported;
    std::vector<std::string> pictures;  // each picture's image bytes
    bool operator==(const TagSnapshot&) const = default;
};
TagSnapshot snapshotTags(const std::string& path, kadrel::AudioContainer container);

// Names in `folder` that start with the tag writer's temporary prefix.
std::vector<std::string> leftoverTemporaries(const std::string& folder);

}  // namespace tagtest
