// The BPM tag of one audio file, through TagLib, for each container we tag:
//   MP3            ID3v2 `TBPM`
//   WAV, AIFF      ID3v2 `TBPM`, only when the file already carries an ID3v2 tag
//   FLAC, Ogg Vorbis, Opus   the Vorbis comment `BPM`
//   MP4 / M4A      the `tmpo` atom (a 16-bit integer)
// Setting the BPM touches that one field; saving writes only the tag it lives in,
// so other tag kinds in the file (ID3v1, APE, RIFF INFO) are left alone.
//
// The access works on a TagLib stream the caller owns (a file opened read-only for
// reading, the temporary copy, through its descriptor, for writing) and must not
// outlive it.
// In the tag library, in the process that reads or writes the tag.
#pragma once

#include "host/cli/tags/AudioContainer.h"

#include <memory>
#include <string>

namespace TagLib {
class IOStream;
}

namespace kadrel {

// What the audio of a file is, as the container describes it. A tagged copy must
// describe the same audio as the original.
struct AudioShape {
    int sampleRate = 0;
    int channels = 0;
    bool operator==(const AudioShape&) const = default;
};

class BpmTagAccess {
public:
    virtual ~BpmTagAccess() = default;

    // False when the bytes do not parse as the container they were sniffed as, or
    // describe no audio (no sample rate or channels).
    virtual bool isValid() const = 0;
    // False when the file has no tag that the BPM would go into and we do not add
    // one (WAV and AIFF without an ID3v2 tag). True for the other containers.
    virtual bool hasBpmTagHome() const { return true; }
    // The BPM tag's text; empty when there is none. MP4's integer comes as text.
    virtual std::string bpmText() const = 0;
    // Replaces the BPM tag with `bpm` (in memory, until save()).
    virtual void setBpm(int bpm) = 0;
    // Writes the tag back into the stream. False when TagLib refuses.
    virtual bool save() = 0;
    virtual AudioShape audioShape() const = 0;
};

// Opens `stream` as `kind`; nullptr for a container we do not tag
// (containerTakesBpmTag(kind) is false).
std::unique_ptr<BpmTagAccess> openBpmTagAccess(AudioContainer kind, TagLib::IOStream& stream);

}  // namespace kadrel
